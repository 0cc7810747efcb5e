// The terminal key decoder fed any bytes, the way the Linux platform feeds it: decoded while
// bytes come in, and taken as they stand once no more come. Every decoding takes at least one
// byte and no more than there are, so every byte is consumed, and "incomplete" comes only while
// more may follow. No key is Ctrl-Break or a character 224 or 240 without a scan code; a byte
// other than Esc taken alone is that character (line feed is Enter), and a control character has
// its scan code. The bytes decode to the same keys however they are split into reads. A known
// sequence that begins with Esc, put behind any bytes, is decoded from its first byte on into its
// own key; a reply of the terminal put between them gives no key at all. A cursor position
// report is taken out of the input wherever it stands, the first one first, leaving the other
// bytes in order, and so are the reports of a mode and of the cursor style. Esc and any byte but
// Esc in one read are an Alt key or a sequence: never the Esc key, never a key that clears the
// line.
//
// Input: a byte of flags (bit 0: the terminal sends UTF-8; the rest seed the sizes of the
// reads), a byte that picks the known sequence and the reply, then the bytes.
#include "platform/terminal/terminal_keys.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/conventions.h"

namespace {

using platform::DecodedInput;
using platform::Key;
using Kind = DecodedInput::Kind;

struct KnownSequence {
  std::string_view bytes;
  Key key;
};
constexpr KnownSequence kKnownSequences[] = {
    {"\x1b[A", {224, 0x48}},     // Up
    {"\x1bOD", {224, 0x4B}},     // Left, application mode
    {"\x1b[3~", {224, 0x53}},    // Del
    {"\x1b[1;5D", {224, 0x73}},  // Ctrl-Left
    {"\x1b[24;2~", {0, 0x88}},   // Shift-F12
    {"\x1bOP", {0, 0x3B}},       // F1
    {"\x1b[[E", {0, 0x3F}},      // F5, Linux console
    {"\x1b[Z", {0, 0x0F}},       // Shift-Tab
    {"\x1bx", {0, 0x2D}},        // Alt-X
    {"\x1bOd", {224, 0x73}},     // Ctrl-Left, rxvt-unicode
    {"\x1b[8^", {224, 0x75}},    // Ctrl-End, rxvt-unicode
    {"\x1b[24$", {0, 0x88}},     // Shift-F12, rxvt-unicode
    {"\x1b[P", {224, 0x53}},     // Delete, st
    {"\x1b[4h", {224, 0x52}},    // Insert, st
    {"\x1b[J", {224, 0x75}},     // Ctrl-End, st
    {"\x1b[M", {224, 0x93}},     // Ctrl-Delete, st, when nothing follows
};

// Replies a terminal sends, asked for or not.
constexpr std::string_view kReplies[] = {
    "\x1b]11;rgb:0000/0000/0000\x1b\\",  // OSC, background colour
    "\x1b]10;rgb:ffff/ffff/ffff\a",      // OSC ended by BEL
    "\x1bP1$r0m\x1b\\",                  // DCS, a setting
    "\x1bP>|term(1.0)\x1b\\",            // DCS, the terminal's version
    "\x1b_Gi=1;OK\x1b\\",                // APC
    "\x1b[M !!",                         // mouse, the old form
    "\x1b[<0;12;5M",                     // mouse with parameters
    "\x1b[?1;2c",                        // device attributes
    "\x1b[12;40;1R",                     // a cursor report that does not parse
    "\x1b[I",                            // focus
    "\x1b[?1;2$y",                       // a mode's state
    "\x1bP1$r2 q\x1b\\",                 // the cursor style
};

struct Decoding {
  std::vector<Kind> kinds;   // of each decoding
  std::vector<size_t> cuts;  // the input offset after each decoding
  std::vector<Key> keys;
  bool operator==(const Decoding&) const = default;
};

// Decodes what is waiting, as the platform does after a read (inputEnds false) or when no more
// bytes came in time (true); what it cannot decode yet stays in waiting.
void decodeWaiting(std::string& waiting, size_t& offset, bool utf8, bool inputEnds,
                   Decoding& decoding) {
  while (!waiting.empty()) {
    const DecodedInput decoded = platform::decodeKey(waiting, utf8, inputEnds);
    if (decoded.kind == Kind::incomplete) {
      FUZZ_CHECK(!inputEnds);
      return;
    }
    FUZZ_CHECK(decoded.length >= 1 && decoded.length <= waiting.size());
    if (decoded.kind == Kind::key) {
      const Key key = decoded.key;
      FUZZ_CHECK(!(key.character == 0 && key.scanCode == 0));
      FUZZ_CHECK(key.scanCode != 0 || !platform::marksKeyWithoutCharacter(key.character));
      const auto first = static_cast<uint8_t>(waiting[0]);
      if (decoded.length == 1 && first != 27 && (first < 128 || !utf8)) {
        FUZZ_CHECK(key.character == (first == 127 ? 8 : first == '\n' ? 13 : first));
        FUZZ_CHECK(key.scanCode != 0 || (first >= 32 && first != 127));
      }
      decoding.keys.push_back(key);
    }
    decoding.kinds.push_back(decoded.kind);
    offset += decoded.length;
    decoding.cuts.push_back(offset);
    waiting.erase(0, decoded.length);
  }
}

// The bytes arriving in reads of the given sizes (cycled), then the end of the input.
Decoding decodeInReads(std::string_view input, bool utf8, const std::vector<size_t>& reads) {
  Decoding decoding;
  std::string waiting;
  size_t offset = 0;
  for (size_t at = 0, read = 0; at < input.size(); ++read) {
    const size_t count = std::min(reads[read % reads.size()], input.size() - at);
    waiting.append(input.substr(at, count));
    at += count;
    decodeWaiting(waiting, offset, utf8, false, decoding);
  }
  decodeWaiting(waiting, offset, utf8, true, decoding);
  FUZZ_CHECK(waiting.empty() && offset == input.size());
  return decoding;
}

// The cursor report ESC [ row ; column R that begins at start, if one does.
std::optional<size_t> reportLength(std::string_view input, size_t start) {
  size_t at = start;
  if (input.substr(at, 2) != "\x1b[") return std::nullopt;
  at += 2;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = at;
    while (at < input.size() && input[at] >= '0' && input[at] <= '9') ++at;
    if (at == digits || at == input.size() || input[at] != (number == 0 ? ';' : 'R')) {
      return std::nullopt;
    }
    ++at;
  }
  return at - start;
}

// The keys of the line editor that delete the whole line: Esc and Ctrl-U.
bool clearsTheLine(Key key) { return key.character == 27 || key.character == 21; }

void checkEscWithAByte(const std::string& input, bool utf8) {
  if (input.empty() || input[0] == 27) return;
  const std::string read = "\x1b" + input;
  for (const bool inputEnds : {false, true}) {
    const DecodedInput decoded = platform::decodeKey(read, utf8, inputEnds);
    FUZZ_CHECK(decoded.kind != Kind::incomplete || !inputEnds);
    FUZZ_CHECK(decoded.kind != Kind::key || !clearsTheLine(decoded.key));
    FUZZ_CHECK(decoded.kind == Kind::incomplete || decoded.length >= 2);
  }
}

void checkCursorReport(const std::string& input) {
  std::string taken = input;
  const auto report = platform::takeCursorReport(taken);
  for (size_t start = 0; start < input.size(); ++start) {
    if (const auto length = reportLength(input, start)) {
      FUZZ_CHECK(report.has_value());
      FUZZ_CHECK(taken == input.substr(0, start) + input.substr(start + *length));
      FUZZ_CHECK(report->row >= 0 && report->row <= 9999);
      FUZZ_CHECK(report->column >= 0 && report->column <= 9999);
      return;
    }
  }
  FUZZ_CHECK(!report && taken == input);
}

// A mode report or a cursor style report taken out of the input leaves the other bytes in
// order: the input less one piece that begins as such a report does and ends as it ends.
void checkTakenAnswer(const std::string& input, const std::string& taken, bool found,
                      std::string_view prefix, std::string_view suffix) {
  if (!found) {
    FUZZ_CHECK(taken == input);
    return;
  }
  FUZZ_CHECK(taken.size() < input.size());
  const size_t length = input.size() - taken.size();
  bool cut = false;
  for (size_t start = 0; start <= taken.size() && !cut; ++start) {
    const std::string_view piece = std::string_view(input).substr(start, length);
    cut = piece.starts_with(prefix) && piece.ends_with(suffix) &&
          input.substr(0, start) + input.substr(start + length) == taken;
  }
  FUZZ_CHECK(cut);
}

void checkAnswers(const std::string& input) {
  std::string taken = input;
  const bool mode = platform::takeModeReport(taken, 1).has_value();
  checkTakenAnswer(input, taken, mode, "\x1b[?1;", "$y");
  taken = input;
  const auto style = platform::takeCursorStyleReport(taken);
  FUZZ_CHECK(!style || (*style >= 0 && *style <= 9999));
  checkTakenAnswer(input, taken, style.has_value(), "\x1bP", " q\x1b\\");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const KnownSequence& known = kKnownSequences[data[1] % std::size(kKnownSequences)];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  const Decoding whole = decodeInReads(input, utf8, {input.size() + 1});
  std::vector<size_t> reads;
  for (unsigned seed = data[0] >> 1; reads.size() < 4; seed = seed * 5 + 3) {
    reads.push_back(1 + seed % 7);
  }
  FUZZ_CHECK(decodeInReads(input, utf8, reads) == whole);
  FUZZ_CHECK(decodeInReads(input, utf8, {1}) == whole);

  const Decoding behind = decodeInReads(input + std::string(known.bytes), utf8, {1});
  const size_t decodings = behind.cuts.size();
  FUZZ_CHECK(decodings == 1 ? input.empty() : behind.cuts[decodings - 2] == input.size());
  FUZZ_CHECK(behind.kinds.back() == Kind::key && behind.keys.back() == known.key);

  const std::string_view reply =
      kReplies[data[1] / std::size(kKnownSequences) % std::size(kReplies)];
  const Decoding replied =
      decodeInReads(input + std::string(reply) + std::string(known.bytes), utf8, reads);
  size_t at = 0;
  while (at < replied.cuts.size() && replied.cuts[at] < input.size()) ++at;
  FUZZ_CHECK(input.empty() || (at < replied.cuts.size() && replied.cuts[at] == input.size()));
  if (!input.empty()) ++at;
  for (; replied.cuts[at] < input.size() + reply.size(); ++at) {
    FUZZ_CHECK(replied.kinds[at] == Kind::dropped);
  }
  FUZZ_CHECK(replied.cuts[at] == input.size() + reply.size() && replied.kinds[at] == Kind::dropped);
  FUZZ_CHECK(replied.kinds.back() == Kind::key && replied.keys.back() == known.key);

  checkEscWithAByte(input, utf8);
  checkCursorReport(input);
  checkAnswers(input);
  return 0;
}
