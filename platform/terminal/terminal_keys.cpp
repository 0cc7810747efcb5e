#include "platform/terminal/terminal_keys.h"

#include <algorithm>
#include <array>

#include "platform/conventions.h"
#include "platform/glyphs.h"

namespace platform {
namespace {

constexpr char kEsc = 27;
constexpr Key kKeypadEnter{13, 0xE0};

// Keys without a character that terminals send as escape sequences.
// clang-format off
enum class SequenceKey : uint8_t {
  up, down, right, left, home, end, insert, del, pageUp, pageDown,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, shiftTab,
};
// clang-format on

// A key as the enhanced keyboard BIOS gives it alone and with Shift, Ctrl or Alt. The grey
// keys have character 224.
struct KeyForms {
  Key plain, shift, ctrl, alt;
};
constexpr KeyForms kForms[] = {
    {{224, 0x48}, {224, 0x48}, {224, 0x8D}, {0, 0x98}},  // up
    {{224, 0x50}, {224, 0x50}, {224, 0x91}, {0, 0xA0}},  // down
    {{224, 0x4D}, {224, 0x4D}, {224, 0x74}, {0, 0x9D}},  // right
    {{224, 0x4B}, {224, 0x4B}, {224, 0x73}, {0, 0x9B}},  // left
    {{224, 0x47}, {224, 0x47}, {224, 0x77}, {0, 0x97}},  // home
    {{224, 0x4F}, {224, 0x4F}, {224, 0x75}, {0, 0x9F}},  // end
    {{224, 0x52}, {224, 0x52}, {224, 0x92}, {0, 0xA2}},  // insert
    {{224, 0x53}, {224, 0x53}, {224, 0x93}, {0, 0xA3}},  // del
    {{224, 0x49}, {224, 0x49}, {224, 0x84}, {0, 0x99}},  // pageUp
    {{224, 0x51}, {224, 0x51}, {224, 0x76}, {0, 0xA1}},  // pageDown
    {{0, 0x3B}, {0, 0x54}, {0, 0x5E}, {0, 0x68}},        // f1
    {{0, 0x3C}, {0, 0x55}, {0, 0x5F}, {0, 0x69}},        // f2
    {{0, 0x3D}, {0, 0x56}, {0, 0x60}, {0, 0x6A}},        // f3
    {{0, 0x3E}, {0, 0x57}, {0, 0x61}, {0, 0x6B}},        // f4
    {{0, 0x3F}, {0, 0x58}, {0, 0x62}, {0, 0x6C}},        // f5
    {{0, 0x40}, {0, 0x59}, {0, 0x63}, {0, 0x6D}},        // f6
    {{0, 0x41}, {0, 0x5A}, {0, 0x64}, {0, 0x6E}},        // f7
    {{0, 0x42}, {0, 0x5B}, {0, 0x65}, {0, 0x6F}},        // f8
    {{0, 0x43}, {0, 0x5C}, {0, 0x66}, {0, 0x70}},        // f9
    {{0, 0x44}, {0, 0x5D}, {0, 0x67}, {0, 0x71}},        // f10
    {{0, 0x85}, {0, 0x87}, {0, 0x89}, {0, 0x8B}},        // f11
    {{0, 0x86}, {0, 0x88}, {0, 0x8A}, {0, 0x8C}},        // f12
    {{0, 0x0F}, {0, 0x0F}, {0, 0x0F}, {0, 0x0F}},        // shiftTab
};

// Escape sequences: what follows ESC up to the parameters, the first parameter (1 when there
// is none) and the final byte, with the emulators that send each form. A second parameter, when
// present, gives the modifiers; a form that stands for a key with modifiers gives them itself.
struct Sequence {
  std::string_view introducer;
  int number;
  char final;
  SequenceKey key;
  int modifiers = 0;  // as xterm counts them; 0: from the second parameter
};
constexpr int kShift = 2;
constexpr int kCtrl = 5;
// clang-format off
constexpr Sequence kSequences[] = {
    // xterm and most others, the cursor keys in normal mode
    {"[", 1, 'A', SequenceKey::up},        {"[", 1, 'B', SequenceKey::down},
    {"[", 1, 'C', SequenceKey::right},     {"[", 1, 'D', SequenceKey::left},
    {"[", 1, 'H', SequenceKey::home},      {"[", 1, 'F', SequenceKey::end},
    // xterm with modifiers (a plain ESC [ P is st's Delete, below)
    {"[", 1, 'Q', SequenceKey::f2},        {"[", 1, 'R', SequenceKey::f3},
    {"[", 1, 'S', SequenceKey::f4},        {"[", 1, 'Z', SequenceKey::shiftTab},
    // xterm and most others, the cursor keys in application mode
    {"O", 1, 'A', SequenceKey::up},        {"O", 1, 'B', SequenceKey::down},
    {"O", 1, 'C', SequenceKey::right},     {"O", 1, 'D', SequenceKey::left},
    {"O", 1, 'H', SequenceKey::home},      {"O", 1, 'F', SequenceKey::end},
    {"O", 1, 'P', SequenceKey::f1},        {"O", 1, 'Q', SequenceKey::f2},
    {"O", 1, 'R', SequenceKey::f3},        {"O", 1, 'S', SequenceKey::f4},
    // the editing keys of the VT220 and the function keys of xterm, VTE, konsole, kitty,
    // alacritty, tmux, screen and the rxvt family (Home and End: 1 and 4, rxvt: 7 and 8)
    {"[", 1, '~', SequenceKey::home},
    {"[", 2, '~', SequenceKey::insert},    {"[", 3, '~', SequenceKey::del},
    {"[", 4, '~', SequenceKey::end},       {"[", 5, '~', SequenceKey::pageUp},
    {"[", 6, '~', SequenceKey::pageDown},  {"[", 7, '~', SequenceKey::home},
    {"[", 8, '~', SequenceKey::end},       {"[", 11, '~', SequenceKey::f1},
    {"[", 12, '~', SequenceKey::f2},       {"[", 13, '~', SequenceKey::f3},
    {"[", 14, '~', SequenceKey::f4},       {"[", 15, '~', SequenceKey::f5},
    {"[", 17, '~', SequenceKey::f6},       {"[", 18, '~', SequenceKey::f7},
    {"[", 19, '~', SequenceKey::f8},       {"[", 20, '~', SequenceKey::f9},
    {"[", 21, '~', SequenceKey::f10},      {"[", 23, '~', SequenceKey::f11},
    {"[", 24, '~', SequenceKey::f12},
    // the Linux console's function keys
    {"[[", 1, 'A', SequenceKey::f1},       {"[[", 1, 'B', SequenceKey::f2},
    {"[[", 1, 'C', SequenceKey::f3},       {"[[", 1, 'D', SequenceKey::f4},
    {"[[", 1, 'E', SequenceKey::f5},
    // rxvt-unicode: Shift and Ctrl with the arrows (with Home to End and F1 to F12, the finals
    // of kRxvtModifiers below stand for the modifiers)
    {"[", 1, 'a', SequenceKey::up, kShift},    {"[", 1, 'b', SequenceKey::down, kShift},
    {"[", 1, 'c', SequenceKey::right, kShift}, {"[", 1, 'd', SequenceKey::left, kShift},
    {"O", 1, 'a', SequenceKey::up, kCtrl},     {"O", 1, 'b', SequenceKey::down, kCtrl},
    {"O", 1, 'c', SequenceKey::right, kCtrl},  {"O", 1, 'd', SequenceKey::left, kCtrl},
    // st with the keypad in numeric mode: Delete, Insert, Ctrl-End, Shift-End
    {"[", 1, 'P', SequenceKey::del, 1},        {"[", 4, 'h', SequenceKey::insert},
    {"[", 1, 'J', SequenceKey::end, kCtrl},    {"[", 1, 'K', SequenceKey::end, kShift},
    // xterm: F1 with modifiers, ESC [ 1 ; 5 P
    {"[", 1, 'P', SequenceKey::f1},
};
// clang-format on

// The rxvt family ends ESC [ number with these in place of ~ for keys with modifiers.
struct RxvtModifiers {
  char final;
  int modifiers;
};
constexpr RxvtModifiers kRxvtModifiers[] = {{'$', kShift}, {'^', kCtrl}, {'@', kCtrl + 1}};

// The numeric keypad in application mode: ESC O and these final bytes, for the keys as the PC's
// keypad gives them with Num Lock on.
struct KeypadKey {
  char final;
  Key key;
};
constexpr KeypadKey kKeypad[] = {
    {'p', {'0', 0x52}}, {'q', {'1', 0x4F}},  {'r', {'2', 0x50}}, {'s', {'3', 0x51}},
    {'t', {'4', 0x4B}}, {'u', {'5', 0x4C}},  {'v', {'6', 0x4D}}, {'w', {'7', 0x47}},
    {'x', {'8', 0x48}}, {'y', {'9', 0x49}},  {'j', {'*', 0x37}}, {'k', {'+', 0x4E}},
    {'l', {',', 0x33}}, {'m', {'-', 0x4A}},  {'n', {'.', 0x53}}, {'o', {'/', 0xE0}},
    {'X', {'=', 0x0D}}, {'M', kKeypadEnter}, {'I', {9, 0x0F}},
};

// Scan codes of the letter keys, a to z.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Control characters that are keys of their own rather than Ctrl with a letter.
constexpr Key kControlKeys[] = {
    {0, 0x03},   // Ctrl-2 (NUL)
    {8, 0x0E},   // Backspace
    {9, 0x0F},   // Tab
    {13, 0x1C},  // Enter
    {27, 0x01},  // Esc
    {28, 0x2B},  // Ctrl-backslash
    {29, 0x1B},  // Ctrl-]
    {30, 0x07},  // Ctrl-^
    {31, 0x0C},  // Ctrl-_
};

// Alt with the keys of the top row gives these scan codes, from 0x78 on.
constexpr std::string_view kAltTopRow = "1234567890-=";

DecodedInput keyOf(Key key, size_t length) { return {DecodedInput::Kind::key, key, length}; }
DecodedInput dropped(size_t length) { return {DecodedInput::Kind::dropped, {}, length}; }
DecodedInput incomplete() { return {}; }

Key controlKey(uint8_t character) {
  for (const Key& key : kControlKeys) {
    if (key.character == character) return key;
  }
  return {character, kLetterScanCodes[character - 1]};
}

// A character typed as it stands. Backspace arrives as 127 on most terminals. Line feed is keypad
// Enter on the terminals that send it for that key (tmux with the keypad in numeric mode,
// alacritty); Ctrl-J, which sends it too, has no use of its own. 224 and 240 mark keys without a
// character in the enhanced keyboard functions, so the PC cannot enter them.
DecodedInput characterKey(uint8_t character, size_t length) {
  if (character == 127) return keyOf(controlKey(8), length);
  if (character == '\n') return keyOf(kKeypadEnter, length);
  if (character < 32) return keyOf(controlKey(character), length);
  if (marksKeyWithoutCharacter(character)) return {DecodedInput::Kind::refused, {}, length};
  return keyOf({character, 0}, length);
}

std::optional<Key> altKey(char c) {
  if (c >= 'a' && c <= 'z') return Key{0, kLetterScanCodes[c - 'a']};
  if (c >= 'A' && c <= 'Z') return Key{0, kLetterScanCodes[c - 'A']};
  if (const size_t at = kAltTopRow.find(c); at != std::string_view::npos) {
    return Key{0, static_cast<uint8_t>(0x78 + at)};
  }
  return std::nullopt;
}

Key withModifiers(const KeyForms& forms, int modifiers) {
  const int bits = modifiers - 1;  // 1 Shift, 2 Alt, 4 Ctrl, as xterm adds them to 1
  if (bits & 2) return forms.alt;
  if (bits & 4) return forms.ctrl;
  if (bits & 1) return forms.shift;
  return forms.plain;
}

// A mouse report of the old form, ESC [ M and three bytes from 32 on, which a program before
// may have left switched on. ESC [ M by itself is st's Ctrl-Delete in numeric keypad mode.
DecodedInput decodeMouseReport(std::string_view input, bool inputEnds) {
  constexpr size_t kLength = 6;
  if (input.size() == 3 && inputEnds) {
    return keyOf(withModifiers(kForms[static_cast<int>(SequenceKey::del)], kCtrl), 3);
  }
  for (size_t at = 3; at < kLength; ++at) {
    if (at == input.size()) return inputEnds ? dropped(at) : incomplete();
    if (static_cast<uint8_t>(input[at]) < 0x20) return dropped(at);
  }
  return dropped(kLength);
}

// A control string of the terminal, ESC ] (OSC), ESC P (DCS) or ESC _ (APC), up to the string
// terminator ESC \ or BEL. Another control character breaks it off and stays, as does an Esc
// that starts something else; a string past kMaxControlString goes in parts.
DecodedInput decodeControlString(std::string_view input, bool inputEnds) {
  constexpr size_t kMaxControlString = 512;
  for (size_t at = 2; at < input.size(); ++at) {
    if (at == kMaxControlString) return dropped(at);
    const auto c = static_cast<uint8_t>(input[at]);
    if (c == 7) return dropped(at + 1);
    if (c == kEsc) {
      if (at + 1 == input.size()) return inputEnds ? dropped(at) : incomplete();
      return input[at + 1] == '\\' ? dropped(at + 2) : dropped(at);
    }
    if (c < 0x20) return dropped(at);
  }
  return inputEnds ? dropped(input.size()) : incomplete();
}

// ESC [ or ESC O, or ESC [ [, then parameters (digits and ";"), then one final byte.
DecodedInput decodeSequence(std::string_view input, bool inputEnds) {
  const size_t introducerLength = input.size() > 2 && input[1] == '[' && input[2] == '[' ? 2 : 1;
  const std::string_view introducer = input.substr(1, introducerLength);
  int parameters[2] = {0, 0};
  int count = 0;
  bool plainParameters = true;
  size_t at = 1 + introducerLength;
  for (; at < input.size(); ++at) {
    const char c = input[at];
    if (c >= '0' && c <= '9' && count < 2) {
      parameters[count] = std::min(parameters[count] * 10 + (c - '0'), 9999);
    } else if (c == ';') {
      ++count;
    } else if (c >= 0x20 && c <= 0x3F && !(c == '$' && plainParameters && introducer == "[")) {
      plainParameters = false;  // private parameters or intermediates: no key of ours
    } else {
      break;  // the final byte, or the rxvt family's Shift form ending in $
    }
  }
  if (at == input.size()) return inputEnds ? dropped(at) : incomplete();
  const char final = input[at];
  if ((final < 0x40 || final > 0x7E) && final != '$') return dropped(at);  // broken off
  if (introducer == "[" && at == 2 && final == 'M') return decodeMouseReport(input, inputEnds);
  if (!plainParameters) return dropped(at + 1);
  const int number = parameters[0] == 0 ? 1 : parameters[0];
  const bool modifierGiven = parameters[1] != 0;
  int modifiers = modifierGiven ? parameters[1] : 1;
  if (introducer == "O") {
    for (const KeypadKey& keypad : kKeypad) {
      if (keypad.final == final) return keyOf(keypad.key, at + 1);  // modifiers change nothing
    }
  }
  char tableFinal = final;
  for (const RxvtModifiers& rxvt : kRxvtModifiers) {
    if (introducer == "[" && rxvt.final == final && !modifierGiven) {
      tableFinal = '~';
      modifiers = rxvt.modifiers;
    }
  }
  for (const Sequence& sequence : kSequences) {
    if (sequence.introducer != introducer || sequence.number != number ||
        sequence.final != tableFinal || (sequence.modifiers != 0 && modifierGiven)) {
      continue;
    }
    const int given = sequence.modifiers != 0 ? sequence.modifiers : modifiers;
    return keyOf(withModifiers(kForms[static_cast<int>(sequence.key)], given), at + 1);
  }
  return dropped(at + 1);
}

// A UTF-8 character, entered as the code page 437 byte whose glyph it is.
DecodedInput decodeUtf8(std::string_view input, bool inputEnds) {
  const auto lead = static_cast<uint8_t>(input[0]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0) return dropped(1);
  char32_t character = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if (i == input.size()) return inputEnds ? dropped(i) : incomplete();
    const auto next = static_cast<uint8_t>(input[i]);
    if ((next & 0xC0) != 0x80) return dropped(i);
    character = (character << 6) | (next & 0x3F);
  }
  const auto byte = byteOfGlyph(character);
  if (!byte || marksKeyWithoutCharacter(*byte)) return {DecodedInput::Kind::refused, {}, length};
  return keyOf({*byte, 0}, length);
}

// Esc and the byte after it, arrived together, are Alt with that key, unless they begin a
// sequence; Esc Esc is two Esc keys. Alt with a letter or a key of the top row has a scan code;
// Alt with any other key gives no character and is dropped, a UTF-8 character whole.
DecodedInput decodeEscape(std::string_view input, bool utf8, bool inputEnds) {
  if (input.size() == 1) return inputEnds ? keyOf(kEscKey, 1) : incomplete();
  const char next = input[1];
  if (next == kEsc) return keyOf(kEscKey, 1);
  const bool sequenceStart = next == '[' || next == 'O';
  if (sequenceStart && (input.size() > 2 || !inputEnds)) return decodeSequence(input, inputEnds);
  // ESC P by itself is Alt-P.
  if (next == ']' || next == '_' || (next == 'P' && (input.size() > 2 || !inputEnds))) {
    return decodeControlString(input, inputEnds);
  }
  if (const auto alt = altKey(next)) return keyOf(*alt, 2);
  if (static_cast<uint8_t>(next) >= 0x80 && utf8) {
    const DecodedInput character = decodeUtf8(input.substr(1), inputEnds);
    if (character.kind == DecodedInput::Kind::incomplete) return character;
    return dropped(1 + character.length);
  }
  return dropped(2);
}

}  // namespace

DecodedInput decodeKey(std::string_view input, bool utf8, bool inputEnds) {
  if (input.empty()) return incomplete();
  const auto first = static_cast<uint8_t>(input[0]);
  if (first == kEsc) return decodeEscape(input, utf8, inputEnds);
  if (first >= 0x80 && utf8) return decodeUtf8(input, inputEnds);
  return characterKey(first, 1);
}

std::optional<CursorReport> takeCursorReport(std::string& input) {
  for (size_t start = input.find(kEsc); start != std::string::npos;
       start = input.find(kEsc, start + 1)) {
    int numbers[2] = {0, 0};
    int count = 0;
    bool digits = false;
    size_t at = start + 1;
    if (at == input.size() || input[at] != '[') continue;
    for (++at; at < input.size(); ++at) {
      const char c = input[at];
      if (c >= '0' && c <= '9') {
        numbers[count] = std::min(numbers[count] * 10 + (c - '0'), 9999);
        digits = true;
      } else if (c == ';' && count == 0 && digits) {
        count = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (at < input.size() && input[at] == 'R' && count == 1 && digits) {
      input.erase(start, at + 1 - start);
      return CursorReport{numbers[0], numbers[1]};
    }
  }
  return std::nullopt;
}

namespace {

// The first answer of the form prefix, digits, suffix in the input, taken out: its number.
std::optional<int> takeAnswer(std::string& input, std::string_view prefix,
                              std::string_view suffix) {
  for (size_t start = input.find(prefix); start != std::string::npos;
       start = input.find(prefix, start + 1)) {
    size_t at = start + prefix.size();
    int number = 0;
    const size_t digitsStart = at;
    for (; at < input.size() && input[at] >= '0' && input[at] <= '9'; ++at) {
      number = std::min(number * 10 + (input[at] - '0'), 9999);
    }
    if (at > digitsStart && input.compare(at, suffix.size(), suffix) == 0) {
      input.erase(start, at + suffix.size() - start);
      return number;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> takeModeReport(std::string& input, int mode) {
  const std::optional<int> state = takeAnswer(input, "\x1b[?" + std::to_string(mode) + ";", "$y");
  if (!state) return std::nullopt;
  return *state == 1 || *state == 3;  // set, or set for good
}

// xterm marks a valid request with 1 (DEC's terminals with 0); an unknown one has no style.
std::optional<int> takeCursorStyleReport(std::string& input) {
  for (const std::string_view prefix : {"\x1bP1$r", "\x1bP0$r"}) {
    if (const auto style = takeAnswer(input, prefix, " q\x1b\\")) return style;
  }
  return std::nullopt;
}

}  // namespace platform
