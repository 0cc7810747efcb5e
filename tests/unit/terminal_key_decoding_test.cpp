#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "platform/terminal/terminal_keys.h"

namespace platform {
namespace {

using Kind = DecodedInput::Kind;

struct KeyCase {
  std::string input;
  Key key;
};

// Whole sequences, decoded with nothing following, each a key of its full length.
TEST(TerminalKeyDecodingTest, SequencesAndCharactersBecomePcKeys) {
  // clang-format off
  const KeyCase cases[] = {
      {"\x1b[A", {224, 0x48}},       {"\x1bOA", {224, 0x48}},      // Up, normal and application
      {"\x1b[B", {224, 0x50}},       {"\x1b[C", {224, 0x4D}},      // Down, Right
      {"\x1b[D", {224, 0x4B}},       {"\x1bOD", {224, 0x4B}},      // Left
      {"\x1b[H", {224, 0x47}},       {"\x1bOH", {224, 0x47}},      // Home
      {"\x1b[1~", {224, 0x47}},      {"\x1b[7~", {224, 0x47}},     // Home, other terminals
      {"\x1b[F", {224, 0x4F}},       {"\x1b[4~", {224, 0x4F}},     // End
      {"\x1b[8~", {224, 0x4F}},      {"\x1b[2~", {224, 0x52}},     // End, Ins
      {"\x1b[3~", {224, 0x53}},      {"\x1b[5~", {224, 0x49}},     // Del, PgUp
      {"\x1b[6~", {224, 0x51}},                                    // PgDn
      {"\x1bOP", {0, 0x3B}},         {"\x1b[11~", {0, 0x3B}},      // F1
      {"\x1b[[A", {0, 0x3B}},        {"\x1bOS", {0, 0x3E}},        // F1 (Linux console), F4
      {"\x1b[[E", {0, 0x3F}},        {"\x1b[15~", {0, 0x3F}},      // F5
      {"\x1b[17~", {0, 0x40}},       {"\x1b[21~", {0, 0x44}},      // F6, F10
      {"\x1b[23~", {0, 0x85}},       {"\x1b[24~", {0, 0x86}},      // F11, F12
      {"\x1b[1;5D", {224, 0x73}},    {"\x1b[1;5C", {224, 0x74}},   // Ctrl-Left, Ctrl-Right
      {"\x1b[1;5F", {224, 0x75}},    {"\x1b[6;5~", {224, 0x76}},   // Ctrl-End, Ctrl-PgDn
      {"\x1b[1;5H", {224, 0x77}},    {"\x1b[5;5~", {224, 0x84}},   // Ctrl-Home, Ctrl-PgUp
      {"\x1b[1;5A", {224, 0x8D}},    {"\x1b[3;5~", {224, 0x93}},   // Ctrl-Up, Ctrl-Del
      {"\x1b[1;2A", {224, 0x48}},    {"\x1b[1;3A", {0, 0x98}},     // Shift-Up, Alt-Up
      {"\x1b[1;7D", {0, 0x9B}},                                    // Ctrl-Alt-Left: Alt wins
      {"\x1b[Z", {0, 0x0F}},                                       // Shift-Tab
      {"\x1b[1;2P", {0, 0x54}},      {"\x1b[1;5P", {0, 0x5E}},     // Shift-F1, Ctrl-F1
      {"\x1b[1;3P", {0, 0x68}},      {"\x1b[1;2R", {0, 0x56}},     // Alt-F1, Shift-F3
      {"\x1b[15;2~", {0, 0x58}},     {"\x1b[21;5~", {0, 0x67}},    // Shift-F5, Ctrl-F10
      {"\x1b[23;2~", {0, 0x87}},     {"\x1b[24;3~", {0, 0x8C}},    // Shift-F11, Alt-F12
      {"\x1b" "x", {0, 0x2D}},       {"\x1b" "A", {0, 0x1E}},         // Alt-X, Alt-A
      {"\x1bq", {0, 0x10}},          {"\x1bm", {0, 0x32}},         // Alt-Q, Alt-M
      {"\x1b" "1", {0, 0x78}},       {"\x1b" "0", {0, 0x81}},      // Alt-1, Alt-0
      {"\x1b-", {0, 0x82}},          {"\x1b=", {0, 0x83}},         // Alt-minus, Alt-equals
      {"\x1bOp", {'0', 0x52}},       {"\x1bOy", {'9', 0x49}},      // keypad 0 and 9, application
      {"\x1bOt", {'4', 0x4B}},       {"\x1bOM", {13, 0xE0}},       // keypad 4, keypad Enter
      {"\x1bOj", {'*', 0x37}},       {"\x1bOk", {'+', 0x4E}},      // keypad operators
      {"\x1bOm", {'-', 0x4A}},       {"\x1bOo", {'/', 0xE0}},
      {"\x1bOn", {'.', 0x53}},       {"\x1bOX", {'=', 0x0D}},      // keypad point, equals
      {"\x1bO5q", {'1', 0x4F}},      {"\x1bO1;2M", {13, 0xE0}},    // with modifiers
      {"\x7f", {8, 0x0E}},           {"\x08", {8, 0x0E}},          // Backspace, both ways
      {"\r", {13, 0x1C}},            {"\t", {9, 0x0F}},            // Enter, Tab
      {"\x03", {3, 0x2E}},           {"\x1a", {26, 0x2C}},         // Ctrl-C, Ctrl-Z
      {"\x11", {17, 0x10}},          {"\x13", {19, 0x1F}},         // Ctrl-Q, Ctrl-S
      {"\x1c", {28, 0x2B}},          {"\x1d", {29, 0x1B}},         // Ctrl-\, Ctrl-]
      {std::string(1, '\0'), {0, 0x03}},                           // Ctrl-2, never Ctrl-Break
      {"a", {'a', 0}},               {"~", {'~', 0}},
  };
  // clang-format on
  for (const KeyCase& c : cases) {
    const DecodedInput decoded = decodeKey(c.input, true, true);
    EXPECT_EQ(decoded.kind, Kind::key) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.key, c.key) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.length, c.input.size()) << testing::PrintToString(c.input);
  }
}

// The forms of the rxvt family and of st, and line feed, which terminals send for keypad Enter.
TEST(TerminalKeyDecodingTest, TheRxvtFamilysAndStsFormsAndLineFeed) {
  // clang-format off
  const KeyCase cases[] = {
      {"\x1bOd", {224, 0x73}},      {"\x1bOc", {224, 0x74}},     // rxvt: Ctrl-Left, Ctrl-Right
      {"\x1bOa", {224, 0x8D}},      {"\x1bOb", {224, 0x91}},     // rxvt: Ctrl-Up, Ctrl-Down
      {"\x1b[a", {224, 0x48}},      {"\x1b[d", {224, 0x4B}},     // rxvt: Shift-Up, Shift-Left
      {"\x1b[8^", {224, 0x75}},     {"\x1b[7^", {224, 0x77}},    // rxvt: Ctrl-End, Ctrl-Home
      {"\x1b[2^", {224, 0x92}},     {"\x1b[3^", {224, 0x93}},    // rxvt: Ctrl-Ins, Ctrl-Del
      {"\x1b[5^", {224, 0x84}},     {"\x1b[6^", {224, 0x76}},    // rxvt: Ctrl-PgUp, Ctrl-PgDn
      {"\x1b[8$", {224, 0x4F}},     {"\x1b[2@", {224, 0x92}},    // rxvt: Shift-End, Ctrl-Shift-Ins
      {"\x1b[11^", {0, 0x5E}},      {"\x1b[24$", {0, 0x88}},     // rxvt: Ctrl-F1, Shift-F12
      {"\x1b[13@", {0, 0x60}},                                   // rxvt: Ctrl-Shift-F3
      {"\x1b[P", {224, 0x53}},      {"\x1b[4h", {224, 0x52}},    // st: Delete, Insert
      {"\x1b[J", {224, 0x75}},      {"\x1b[K", {224, 0x4F}},     // st: Ctrl-End, Shift-End
      {"\x1b[M", {224, 0x93}},                                   // st: Ctrl-Delete
      {"\x1b[1;5P", {0, 0x5E}},     {"\x1b[1;2P", {0, 0x54}},    // xterm: Ctrl-F1, Shift-F1
      {"\n", {13, 0xE0}},                                        // keypad Enter (tmux, alacritty)
  };
  // clang-format on
  for (const KeyCase& c : cases) {
    const DecodedInput decoded = decodeKey(c.input, true, true);
    EXPECT_EQ(decoded.kind, Kind::key) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.key, c.key) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.length, c.input.size()) << testing::PrintToString(c.input);
  }
  // The Shift form of the rxvt family ends its sequence: the next key is a key of its own.
  EXPECT_EQ(decodeKey("\x1b[3$y", true, false).length, 4u);
  // A mode report of the terminal, which has the same byte after a private parameter, is no key.
  EXPECT_EQ(decodeKey("\x1b[?1;2$yx", true, false).kind, Kind::dropped);
  EXPECT_EQ(decodeKey("\x1b[?1;2$yx", true, false).length, 8u);
}

// The bytes of each key in real emulators, as tools/ci-emulators measured them (its rows copied
// here): Num Lock on, with the cursor keys and the keypad in application mode as the program sets
// them, and in their normal modes, in hexadecimal, "-" where the emulator sent nothing (xterm and
// the multiplexers in it take Alt+Enter for themselves; alacritty, VTE and konsole send nothing
// for Shift+End). In the normal modes xterm sends Alt+A as a character with the eighth bit.
struct MeasuredKeys {
  const char* emulator;
  bool utf8;
  const char* application;
  const char* numeric;
};
const MeasuredKeys kMeasuredKeys[] = {
    {"xterm", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 - 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 c3a1 - 1b5b313b3246 1b5b333b357e"},
    {"xterm-8bit", false,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 - 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 e1 - 1b5b313b3246 1b5b333b357e"},
    {"urxvt", true,
     "0d 0d 1b5b377e 1b5b387e 1b5b327e 1b5b337e 1b4f44 1b4f43 1b4f64 1b4f63 1b5b385e 7f 31 1b61 "
     "1b0d 1b5b3824 1b5b335e",
     "0d 0d 1b5b377e 1b5b387e 1b5b327e 1b5b337e 1b5b44 1b5b43 1b4f64 1b4f63 1b5b385e 7f 31 1b61 "
     "1b0d 1b5b3824 1b5b335e"},
    {"st", true,
     "0d 0d 1b5b317e 1b5b347e 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 "
     "1b5b313b3546 7f 31 1b61 1b0d 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b48 1b5b347e 1b5b3468 1b5b50 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b4a 7f 31 "
     "1b61 1b0d 1b5b4b 1b5b4d"},
    {"alacritty", true,
     "0a 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e",
     "0a 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e"},
    {"kitty", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d 1b5b313b3246 1b5b333b357e"},
    {"xfce4-terminal", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e"},
    {"konsole", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e"},
    {"lxterminal", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 1b0d - 1b5b333b357e"},
    {"tmux", true,
     "0d 0d 1b5b317e 1b5b347e 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 "
     "1b5b313b3546 7f 31 1b61 - 1b5b313b3246 1b5b333b357e",
     "0a 0d 1b5b317e 1b5b347e 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 "
     "1b5b313b3546 7f 31 1b61 - 1b5b313b3246 1b5b333b357e"},
    {"screen", true,
     "0d 0d 1b5b317e 1b5b347e 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 "
     "1b5b313b3546 7f 31 1b61 - 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b317e 1b5b347e 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 "
     "1b5b313b3546 7f 31 1b61 - 1b5b313b3246 1b5b333b357e"},
    {"dtach", true,
     "0d 0d 1b4f48 1b4f46 1b5b327e 1b5b337e 1b4f44 1b4f43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 - 1b5b313b3246 1b5b333b357e",
     "0d 0d 1b5b48 1b5b46 1b5b327e 1b5b337e 1b5b44 1b5b43 1b5b313b3544 1b5b313b3543 1b5b313b3546 "
     "7f 31 1b61 - 1b5b313b3246 1b5b333b357e"},
};

// What each measured key must be, in the order of the rows: some keys have two right forms
// (keypad Enter as Enter), Alt with a key without an Alt form is no key, and Alt+A may come as a
// character with the eighth bit, which cannot be told from a typed one.
struct ExpectedKey {
  const char* name;
  std::optional<Key> key;
  std::optional<Key> otherForm = std::nullopt;
  bool orEighthBitCharacter = false;
};
const ExpectedKey kExpectedKeys[] = {
    {"keypad Enter", Key{13, 0x1C}, Key{13, 0xE0}},
    {"Enter", Key{13, 0x1C}},
    {"Home", Key{224, 0x47}},
    {"End", Key{224, 0x4F}},
    {"Insert", Key{224, 0x52}},
    {"Delete", Key{224, 0x53}},
    {"Left", Key{224, 0x4B}},
    {"Right", Key{224, 0x4D}},
    {"Ctrl-Left", Key{224, 0x73}},
    {"Ctrl-Right", Key{224, 0x74}},
    {"Ctrl-End", Key{224, 0x75}},
    {"Backspace", Key{8, 0x0E}},
    {"keypad 1", Key{'1', 0}},
    {"Alt-A", Key{0, 0x1E}, std::nullopt, true},
    {"Alt-Enter", std::nullopt},
    {"Shift-End", Key{224, 0x4F}},
    {"Ctrl-Delete", Key{224, 0x93}},
};

std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

void expectMeasuredKeys(const char* emulator, bool utf8, const char* measured) {
  std::istringstream row(measured);
  for (const ExpectedKey& expected : kExpectedKeys) {
    std::string hex;
    ASSERT_TRUE(row >> hex) << emulator << ": no bytes for " << expected.name;
    SCOPED_TRACE(std::string(emulator) + ", " + expected.name + ": " + hex);
    const std::string bytes = bytesOfHex(hex);
    if (bytes.empty()) continue;
    const DecodedInput decoded = decodeKey(bytes, utf8, true);
    EXPECT_EQ(decoded.length, bytes.size());
    if (!expected.key) {
      EXPECT_EQ(decoded.kind, Kind::dropped);
      continue;
    }
    EXPECT_EQ(decoded.kind, Kind::key);
    const bool eighthBit =
        expected.orEighthBitCharacter && decoded.key.scanCode == 0 && decoded.key.character >= 0x80;
    EXPECT_TRUE(decoded.key == *expected.key || decoded.key == expected.otherForm || eighthBit)
        << testing::PrintToString(decoded.key);
  }
  std::string more;
  EXPECT_FALSE(row >> more) << emulator << ": more bytes than keys";
}

TEST(TerminalKeyDecodingTest, TheKeysOfRealEmulatorsAsMeasured) {
  for (const MeasuredKeys& measured : kMeasuredKeys) {
    expectMeasuredKeys(measured.emulator, measured.utf8, measured.application);
    expectMeasuredKeys(measured.emulator, measured.utf8, measured.numeric);
  }
}

TEST(TerminalKeyDecodingTest, OnlyTheFirstKeyIsTaken) {
  const DecodedInput decoded = decodeKey("\x1b[1;5Dxy", true, false);
  EXPECT_EQ(decoded.key, (Key{224, 0x73}));
  EXPECT_EQ(decoded.length, 6u);
  EXPECT_EQ(decodeKey("ab", true, false).length, 1u);
}

// Esc starts every sequence, so Esc by itself is known only once nothing else follows.
TEST(TerminalKeyDecodingTest, EscWaitsForWhatFollows) {
  struct Case {
    std::string input;
    Kind waiting;   // while more may come
    Kind ended;     // once nothing more comes
    Key key;        // at the end
    size_t length;  // at the end
  };
  const Case cases[] = {
      {"\x1b", Kind::incomplete, Kind::key, kEscKey, 1},
      {"\x1b[", Kind::incomplete, Kind::dropped, {}, 2},     // Alt-[
      {"\x1bO", Kind::incomplete, Kind::key, {0, 0x18}, 2},  // Alt-O
      {"\x1b[1;5", Kind::incomplete, Kind::dropped, {}, 5},  // a sequence cut short
      {"\x1b[[", Kind::incomplete, Kind::dropped, {}, 3},
      {"\x1b\x1b[A", Kind::key, Kind::key, kEscKey, 1},      // Esc, then Up
      {"\x1b\x1b", Kind::key, Kind::key, kEscKey, 1},        // Esc twice
      {"\x1b[\r", Kind::dropped, Kind::dropped, {}, 2},      // broken off by Enter, which stays
      {"\x1bP", Kind::incomplete, Kind::key, {0, 0x19}, 2},  // Alt-P
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeKey(c.input, true, false).kind, c.waiting) << testing::PrintToString(c.input);
    const DecodedInput ended = decodeKey(c.input, true, true);
    EXPECT_EQ(ended.kind, c.ended) << testing::PrintToString(c.input);
    EXPECT_EQ(ended.key, c.key) << testing::PrintToString(c.input);
    EXPECT_EQ(ended.length, c.length) << testing::PrintToString(c.input);
  }
}

// Esc with a key that has no Alt form of its own is Alt with a key that gives no character:
// dropped, never Esc and then the key.
TEST(TerminalKeyDecodingTest, AltWithAKeyWithoutScanCodeIsDropped) {
  for (const std::string input : {"\x1b\r", "\x1b\x7f", "\x1b\x08", "\x1b.", "\x1b ", "\x1b\x15",
                                  "\x1b\x03", "\x1b\t", "\x1b\xc3\xa9", "\x1b\xe2\x82\xac"}) {
    SCOPED_TRACE(testing::PrintToString(input));
    for (const bool inputEnds : {false, true}) {
      const DecodedInput decoded = decodeKey(input + "x", true, inputEnds);
      EXPECT_EQ(decoded.kind, Kind::dropped);
      EXPECT_EQ(decoded.length, input.size());
    }
  }
  EXPECT_EQ(decodeKey("\x1b\xc3", true, false).kind, Kind::incomplete);
  EXPECT_EQ(decodeKey("\x1b\xc3", true, true).length, 2u);
  EXPECT_EQ(decodeKey("\x1b\xc3\xa9", false, true).length, 2u);  // without UTF-8 a byte is a key
}

TEST(TerminalKeyDecodingTest, SequencesThatAreNoKeyAreDroppedWhole) {
  for (const std::string input : {"\x1b[99~", "\x1b[?1;2c", "\x1b[1;5;7A", "\x1b[>0q", "\x1b[I"}) {
    const DecodedInput decoded = decodeKey(input + "x", true, false);
    EXPECT_EQ(decoded.kind, Kind::dropped) << testing::PrintToString(input);
    EXPECT_EQ(decoded.length, input.size()) << testing::PrintToString(input);
  }
}

// Replies of the terminal, whole, cut short or broken off, never become typed text: each is
// dropped up to the byte given, which is where the next key begins.
TEST(TerminalKeyDecodingTest, TerminalRepliesAreNeverTypedText) {
  struct Case {
    std::string input;
    size_t dropped;  // while more may come; 0: wait for more
    size_t ended;    // once nothing more comes
  };
  const Case cases[] = {
      {"\x1b]11;rgb:0000/0000/0000\x1b\\x", 25, 25},  // OSC, ended by ST
      {"\x1b]0;title\ax", 10, 10},                    // OSC, ended by BEL
      {"\x1bP1$r0m\x1b\\x", 9, 9},                    // DCS
      {"\x1b_Gi=1;OK\x1b\\x", 11, 11},                // APC
      {"\x1b]11;rgb", 0, 8},                          // cut short
      {"\x1b]11;rgb\r", 8, 8},                        // broken off by Enter
      {"\x1b]11;rgb\x1b[A", 8, 8},                    // by the next sequence
      {"\x1b[M !!x", 6, 6},                           // a mouse report of the old form
      {"\x1b[M !", 0, 5},
      {"\x1b[M\r", 3, 3},
      {"\x1b[<0;12;5Mx", 10, 10},  // a mouse report with parameters
      {"\x1b[12;40;R", 9, 9},      // a cursor report that does not parse
      {"\x1b[12;4\x01", 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const DecodedInput waiting = decodeKey(c.input, true, false);
    EXPECT_EQ(waiting.kind, c.dropped != 0 ? Kind::dropped : Kind::incomplete);
    EXPECT_EQ(waiting.length, c.dropped);
    const DecodedInput ended = decodeKey(c.input, true, true);
    EXPECT_EQ(ended.kind, Kind::dropped);
    EXPECT_EQ(ended.length, c.ended);
  }
  // A control string that never ends goes in parts, and its bytes go with it.
  const DecodedInput endless = decodeKey("\x1b]" + std::string(2000, 'a'), true, false);
  EXPECT_EQ(endless.kind, Kind::dropped);
  EXPECT_EQ(endless.length, 512u);
}

TEST(TerminalKeyDecodingTest, Utf8CharactersAreEnteredAsTheirCodePage437Byte) {
  struct Case {
    std::string input;
    Kind kind;
    uint8_t character;
  };
  const Case cases[] = {
      {"\xc3\xa9", Kind::key, 0x82},       // é
      {"\xe2\x98\xba", Kind::key, 1},      // ☺, the symbol of Ctrl-A
      {"\xe2\x96\x91", Kind::key, 0xB0},   // ░
      {"\xe2\x8c\x82", Kind::key, 127},    // ⌂
      {"\xc2\xa0", Kind::key, 255},        // no-break space
      {"\xe2\x82\xac", Kind::refused, 0},  // € is not in the code page
      {"\xce\xb1", Kind::refused, 0},      // α is 224, which marks keys without a character
      {"\xe2\x89\xa1", Kind::refused, 0},  // ≡ is 240, likewise
      {"\xf0\x9f\x98\x80", Kind::refused, 0},
  };
  for (const Case& c : cases) {
    const DecodedInput decoded = decodeKey(c.input, true, false);
    EXPECT_EQ(decoded.kind, c.kind) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded.length, c.input.size()) << testing::PrintToString(c.input);
    if (c.kind == Kind::key) {
      EXPECT_EQ(decoded.key, (Key{c.character, 0}));
    }
  }
  EXPECT_EQ(decodeKey("\xe2\x98", true, false).kind, Kind::incomplete);
  EXPECT_EQ(decodeKey("\xe2\x98", true, true).kind, Kind::dropped);
  EXPECT_EQ(decodeKey("\xe2x", true, false).length, 1u);  // a broken character goes, "x" stays
  EXPECT_EQ(decodeKey("\xff", true, false).kind, Kind::dropped);
}

TEST(TerminalKeyDecodingTest, WithoutUtf8EveryByteIsItsOwnCharacter) {
  EXPECT_EQ(decodeKey("\xe9", false, false).key, (Key{0xE9, 0}));
  EXPECT_EQ(decodeKey("\xc3\xa9", false, false).key, (Key{0xC3, 0}));
  EXPECT_EQ(decodeKey("\xe0", false, false).kind, Kind::refused);
}

TEST(TerminalKeyDecodingTest, CursorReportIsTakenOutBetweenKeys) {
  std::string input = "a\x1b[A\x1b[12;40Rb";
  const auto report = takeCursorReport(input);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->row, 12);
  EXPECT_EQ(report->column, 40);
  EXPECT_EQ(input, "a\x1b[Ab");

  for (std::string noReport : {"\x1b[1;5D", "\x1b[5R", "\x1b[;5R", "\x1b[12;40", "12;40R"}) {
    const std::string before = noReport;
    EXPECT_FALSE(takeCursorReport(noReport).has_value()) << testing::PrintToString(before);
    EXPECT_EQ(noReport, before);
  }
}

}  // namespace
}  // namespace platform
