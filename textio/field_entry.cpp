#include "textio/field_entry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/conventions.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/decimal_value.h"
#include "textio/failure.h"
#include "textio/line_editor.h"

namespace textio {
namespace {

// The end of the line reads as -1, a terminator distinct from every character.
int peek(std::string_view line, size_t position) {
  return position < line.size() ? static_cast<unsigned char>(line[position]) : -1;
}

bool isFieldBlank(int c) { return c == ' ' || c == '\t' || c == '\n'; }

void skipFieldBlanks(std::string_view line, size_t& position) {
  while (isFieldBlank(peek(line, position))) ++position;
}

// The end of the line stays -1.
int upper(int c) {
  return c < 0 ? c : static_cast<unsigned char>(platform::foldToUpper(static_cast<char>(c)));
}

// A number as scanned, before its type suffix.
struct ScannedNumber {
  float value = 0;
  // The exact value when the number has a digit and neither point nor exponent, and fits
  // 64 bits; the "%" and "&" suffixes are judged by it.
  std::optional<int64_t> whole;
};

// The value of c as a digit of the radix, or -1.
int radixDigit(int c, int radix) {
  c = upper(c);
  const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : radix;
  return digit < radix ? digit : -1;
}

// "&H" hexadecimal, "&O" or a bare "&" octal, with no blanks inside. Two cases of our own:
// "&", "&H" or "&O" without a digit of its radix gives 0, and the rest of the line is judged as
// usual; a digit that would carry the value past 32 bits ends the number and stays in place,
// so the line is refused with the redo request and no message.
ScannedNumber scanRadix(std::string_view line, size_t& position) {
  ++position;  // "&"
  int radix = 8;
  const int selector = upper(peek(line, position));
  if (selector == 'H' || selector == 'O') {
    radix = selector == 'H' ? 16 : 8;
    ++position;
  }
  const bool negated = peek(line, position) == '-';
  if (negated || peek(line, position) == '+') ++position;

  uint64_t accumulated = 0;
  bool anyDigit = false;
  for (int digit = 0; (digit = radixDigit(peek(line, position), radix)) >= 0; ++position) {
    const uint64_t next = accumulated * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (next > UINT32_MAX) break;
    accumulated = next;
    anyDigit = true;
  }
  auto pattern = static_cast<uint32_t>(accumulated);
  if (negated) pattern = 0u - pattern;
  int64_t value = static_cast<int32_t>(pattern);
  // Unnegated 0 to 65535 is a 16-bit two's complement number unless the "&" suffix follows.
  if (!negated && accumulated <= 0xFFFF && peek(line, position) != '&') {
    value = static_cast<int16_t>(value);
  }
  ScannedNumber number{static_cast<float>(value), std::nullopt};
  if (anyDigit) number.whole = value;
  return number;
}

// Inside a decimal number CR counts as a blank too.
bool isNumberBlank(int c) { return isFieldBlank(c) || c == '\r'; }

// The next character of a decimal number, blanks passed over.
int peekNumber(std::string_view line, size_t& position) {
  while (isNumberBlank(peek(line, position))) ++position;
  return peek(line, position);
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

constexpr int kUsedDigits = 18;
constexpr int kExponentLimit = 99999;  // far beyond any finite result; keeps the sum in an int

ScannedNumber scanDecimal(std::string_view line, size_t& position) {
  const bool negative = peekNumber(line, position) == '-';
  if (negative || peekNumber(line, position) == '+') ++position;

  // The first 18 significant digits make the mantissa; power is the power of ten of its last
  // digit before the exponent is added.
  uint64_t mantissa = 0;
  int usedDigits = 0;
  int power = 0;
  bool anyDigit = false;
  bool point = false;
  for (int c = peekNumber(line, position); isDigit(c) || (c == '.' && !point);
       c = peekNumber(line, ++position)) {
    if (c == '.') {
      point = true;
      continue;
    }
    anyDigit = true;
    if (usedDigits < kUsedDigits && (usedDigits > 0 || c != '0')) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++usedDigits;
      if (point) --power;
    } else if (usedDigits == kUsedDigits && !point) {
      ++power;  // a digit past the 18th only moves the point
    } else if (usedDigits == 0 && point) {
      --power;  // a leading zero after the point
    }
  }

  const int mark = upper(peekNumber(line, position));
  const bool exponent = mark == 'E' || mark == 'D';
  if (exponent) {
    ++position;
    const bool exponentNegative = peekNumber(line, position) == '-';
    if (exponentNegative || peekNumber(line, position) == '+') ++position;
    int exponentValue = 0;
    for (int c = 0; isDigit(c = peekNumber(line, position)); ++position) {
      exponentValue = std::min(exponentValue * 10 + (c - '0'), kExponentLimit);
    }
    power += exponentNegative ? -exponentValue : exponentValue;
  }

  ScannedNumber number;
  if (!anyDigit) return number;
  if (!point && !exponent && power == 0) {
    number.whole = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
  }
  if (mantissa == 0) return number;

  const float magnitude = decimalValue(mantissa, power);
  if (std::isinf(magnitude)) raiseFailure(kOverflow);
  number.value = negative ? -magnitude : magnitude;
  return number;
}

// The type suffix directly after the number, if any.
float takeTypeSuffix(const ScannedNumber& number, std::string_view line, size_t& position) {
  const int c = peek(line, position);
  if (c == '!' || c == '#') {
    ++position;
  } else if (c == '%' || c == '&') {
    const int64_t low = c == '%' ? INT16_MIN : INT32_MIN;
    const int64_t high = c == '%' ? INT16_MAX : INT32_MAX;
    if (!number.whole || *number.whole < low || *number.whole > high) {
      raiseFailure(kTypeMismatch);
    }
    ++position;
  }
  return number.value;
}

// One line end after the entry line; a second one to the screen when the output is
// redirected while the keys come from the keyboard.
void endEntryLine(Console& console) {
  printLine(console, "");
  if (console.outputRedirected && !console.inputRedirected) printScreenLineEnd(console);
}

// A line that holds anything but one field, or whose field raises a failure, gives no value.
template <typename Field, typename ScanField>
LineField<Field> fieldOfLine(std::string_view line, const ScanField& scanField) {
  try {
    size_t position = 0;
    Field value = scanField(line, position);
    skipFieldBlanks(line, position);
    if (position == line.size()) return {std::move(value), 0};
    return {};
  } catch (const Failure& failure) {
    if (failure.number == 0) throw;  // a fatal failure is never caught
    return {std::nullopt, failure.number};
  }
}

// The console entry: prompt, line, field; a line without its one field gets the redo request,
// after the failure's message if there is one, and the prompt again.
template <typename Field, typename ScanField>
Field enterField(Process& process, TextArg& prompt, const ScanField& scanField) {
  Console& console = process.console;
  console.answerSoFar = {};
  for (;;) {
    printText(console, prompt.bytes());
    const IntermediateText line = readEntryLine(console, process.pool);
    endEntryLine(console);
    LineField<Field> field = fieldOfLine<Field>(line.bytes(), scanField);
    if (field.value) return std::move(*field.value);
    if (field.failure != 0) {
      printLine(console, "");
      printText(console, failureMessage(field.failure));
    }
    printLine(console, "");
    printLine(console, "Redo from start");
  }
}

constexpr size_t kRawPiece = 255;

// The raw field grows 255 bytes at a time, so its length and room are those of a Text. Its bytes
// come from the selected channel with the NUL bytes dropped wherever they occur; those read for
// the field count against its length as if they were kept, so that a file of nothing but NUL
// bytes (a link to /dev/zero) fails as a field too long instead of being read for ever.
class RawField {
 public:
  RawField(Channels& channels, TextPool& pool) : channels_(channels), pool_(pool) {}

  std::optional<uint8_t> next() {
    std::optional<uint8_t> byte;
    while ((byte = readChannelByte(channels_)) == 0) {
      ++dropped_;
      checkLength();
    }
    return byte;
  }
  // After a CR: one LF directly behind it belongs to the same line end.
  void passLineFeed() {
    const std::optional<uint8_t> byte = next();
    if (byte && *byte != '\n') unreadChannelByte(channels_);
  }
  void add(uint8_t byte) {
    piece_ += static_cast<char>(byte);
    if (dropped_ > 0) checkLength();
    if (piece_.size() == kRawPiece) gather();
  }
  IntermediateText shaped() {
    gather();
    size_t position = 0;
    return shapeText(pool_, gathered_.bytes(), position);
  }

 private:
  // Past the length of a Text only with the dropped bytes: the pool has no free space for them.
  void checkLength() const {
    if (dropped_ + gathered_.bytes().size() + piece_.size() > kMaxTextLength)
      raiseFailure(kOutOfStringSpace);
  }
  void gather() {
    gathered_ = joinText(pool_, std::move(gathered_), std::string_view(piece_));
    piece_.clear();
  }
  Channels& channels_;
  TextPool& pool_;
  IntermediateText gathered_;
  std::string piece_;
  size_t dropped_ = 0;  // NUL bytes
};

// One field from the selected channel.
IntermediateText readSelectedField(Channels& channels, TextPool& pool) {
  RawField raw(channels, pool);
  std::optional<uint8_t> byte = raw.next();
  while (byte == ' ') byte = raw.next();
  if (!byte) raiseFailure(kInputPastEndOfFile);

  if (*byte == '"') {
    // Quoted: the quote and every byte up to the closing quote, which is not kept, or up to the
    // end of the data. After the closing quote: spaces, then a comma or a line end; any other
    // byte begins the next field.
    raw.add(*byte);
    while ((byte = raw.next()) && *byte != '"') raw.add(*byte);
    if (byte) {
      do {
        byte = raw.next();
      } while (byte == ' ');
      if (byte == '\r') {
        raw.passLineFeed();
      } else if (byte && *byte != ',') {
        unreadChannelByte(channels);
      }
    }
    return raw.shaped();
  }
  // Unquoted: up to a comma, a CR (with one LF behind it) or the end of the data. An LF is
  // dropped, and so is a CR directly after a dropped LF.
  bool afterDroppedLineFeed = false;
  for (; byte && *byte != ','; byte = raw.next()) {
    if (*byte == '\r' && !afterDroppedLineFeed) {
      raw.passLineFeed();
      break;
    }
    afterDroppedLineFeed = *byte == '\n';
    if (*byte != '\n' && *byte != '\r') raw.add(*byte);
  }
  return raw.shaped();
}

// shapeText on the pool, as the field scans call it.
auto shapeTextIn(TextPool& pool) {
  return
      [&pool](std::string_view line, size_t& position) { return shapeText(pool, line, position); };
}

}  // namespace

float scanNumber(std::string_view line, size_t& position) {
  skipFieldBlanks(line, position);
  const ScannedNumber number =
      peek(line, position) == '&' ? scanRadix(line, position) : scanDecimal(line, position);
  return takeTypeSuffix(number, line, position);
}

IntermediateText shapeText(TextPool& pool, std::string_view line, size_t& position) {
  skipFieldBlanks(line, position);
  if (peek(line, position) == '"') {
    const size_t start = ++position;
    const size_t close = line.find('"', start);
    position = close == std::string_view::npos ? line.size() : close + 1;
    return makeText(pool, line.substr(start, close - start));
  }
  const size_t start = position;
  const size_t comma = line.find(',', start);
  position = comma == std::string_view::npos ? line.size() : comma;
  std::string_view text = line.substr(start, position - start);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return makeText(pool, text);
}

LineField<float> numberOfLine(std::string_view line) {
  return fieldOfLine<float>(line, scanNumber);
}

LineField<IntermediateText> textOfLine(TextPool& pool, std::string_view line) {
  return fieldOfLine<IntermediateText>(line, shapeTextIn(pool));
}

float enterNumberField(Process& process, TextArg prompt) {
  return enterField<float>(process, prompt, scanNumber);
}

IntermediateText enterTextField(Process& process, TextArg prompt) {
  return enterField<IntermediateText>(process, prompt, shapeTextIn(process.pool));
}

IntermediateText readTextField(Process& process, int16_t channelNumber) {
  selectInputChannel(process.channels, channelNumber);
  IntermediateText text = readSelectedField(process.channels, process.pool);
  deselectChannels(process.channels);  // the selection lasts for one field
  return text;
}

}  // namespace textio
