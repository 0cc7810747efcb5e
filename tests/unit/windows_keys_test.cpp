/*
 * Runs console key events through translateKeyEvent and checks what comes out. The first table
 * holds events that must give a key, compared by kind and by the character and scan code. The
 * second holds events that must give no key, compared by kind alone, which separates those passed
 * over in silence from those refused. Many rows come in near pairs that differ in one field, so a
 * change to one rule of the translation shows up beside the case it must leave alone.
 */
#include "platform/windows/windows_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using Kind = TranslatedKey::Kind;

// These short names stand for the left-hand Ctrl and Alt. Rows that need a right-hand key spell
// its flag out, as for AltGr, which arrives as right Alt together with left Ctrl.
constexpr uint32_t kShift = kShiftPressed;
constexpr uint32_t kCtrl = kLeftCtrlPressed;
constexpr uint32_t kAlt = kLeftAltPressed;
// Separates keys that share a virtual key and scan code. Left is 0x25 with 0x4B in both places,
// and this flag alone turns the expected character from 0 into 224. For Enter the flag marks the
// keypad key instead, which gives scan code 0xE0 in place of 0x1C.
constexpr uint32_t kGrey = kEnhancedKey;

struct KeyCase {
  const char* name;
  // The first member is true for a press and false for a release. One release does give a key: a
  // character composed on the keypad with Alt held arrives when Alt goes up, so U+00E7 is expected
  // as 0x87 with scan code 0, not with Alt's own 0x38.
  ConsoleKeyEvent event;
  // Character, then scan code. The character is a code page 437 byte, so U+00E9 becomes 0x82.
  // Shift, Ctrl and Alt can replace the scan code: F1 is 0x3B alone and 0x54 with Shift. Alt also
  // drops the character, so Alt-1 is 0 with 0x78 although the event carries '1'.
  Key key;
};

// Key presses as the console reports them (virtual key, scan code, character, control keys),
// and the BIOS key of the enhanced keyboard that each one gives.
TEST(WindowsKeysTest, KeyEventsBecomeBiosKeys) {
  // clang-format off
  const KeyCase cases[] = {
      {"a",               {true, 'A', 0x1E, u'a', 0},              {'a', 0x1E}},
      {"Shift-A",         {true, 'A', 0x1E, u'A', kShift},         {'A', 0x1E}},
      {"Ctrl-A",          {true, 'A', 0x1E, 1, kCtrl},             {1, 0x1E}},
      {"Ctrl-C",          {true, 'C', 0x2E, 3, kCtrl},             {3, 0x2E}},
      {"Enter",           {true, 0x0D, 0x1C, 13, 0},               {13, 0x1C}},
      {"keypad Enter",    {true, 0x0D, 0x1C, 13, kGrey},           {13, 0xE0}},
      {"Ctrl-Enter",      {true, 0x0D, 0x1C, 10, kCtrl},           {10, 0x1C}},
      {"Esc",             {true, 0x1B, 0x01, 27, 0},               {27, 0x01}},
      {"Backspace",       {true, 0x08, 0x0E, 8, 0},                {8, 0x0E}},
      {"Tab",             {true, 0x09, 0x0F, 9, 0},                {9, 0x0F}},
      {"Shift-Tab",       {true, 0x09, 0x0F, 9, kShift},           {0, 0x0F}},
      {"Ctrl-Tab",        {true, 0x09, 0x0F, 0, kCtrl},            {0, 0x94}},
      {"Ctrl-2",          {true, '2', 0x03, 0, kCtrl},             {0, 0x03}},
      {"Ctrl-]",          {true, 0xDD, 0x1B, 29, kCtrl},           {29, 0x1B}},
      {"e acute",         {true, 0xDE, 0x28, u'\u00e9', 0},        {0x82, 0x28}},
      {"no-break space",  {true, ' ', 0x39, u'\u00a0', 0},         {0xFF, 0x39}},
      {"F1",              {true, 0x70, 0x3B, 0, 0},                {0, 0x3B}},
      {"Shift-F1",        {true, 0x70, 0x3B, 0, kShift},           {0, 0x54}},
      {"Ctrl-F10",        {true, 0x79, 0x44, 0, kCtrl},            {0, 0x67}},
      {"Alt-F10",         {true, 0x79, 0x44, 0, kAlt},             {0, 0x71}},
      {"F11",             {true, 0x7A, 0x57, 0, 0},                {0, 0x85}},
      {"F12",             {true, 0x7B, 0x58, 0, 0},                {0, 0x86}},
      {"Shift-F12",       {true, 0x7B, 0x58, 0, kShift},           {0, 0x88}},
      {"Alt-F11",         {true, 0x7A, 0x57, 0, kAlt},             {0, 0x8B}},
      {"grey Left",       {true, 0x25, 0x4B, 0, kGrey},            {224, 0x4B}},
      {"keypad Left",     {true, 0x25, 0x4B, 0, 0},                {0, 0x4B}},
      {"grey Ctrl-Left",  {true, 0x25, 0x4B, 0, kGrey | kCtrl},    {224, 0x73}},
      {"Ctrl-Right",      {true, 0x27, 0x4D, 0, kGrey | kCtrl},    {224, 0x74}},
      {"grey Home",       {true, 0x24, 0x47, 0, kGrey},            {224, 0x47}},
      {"grey End",        {true, 0x23, 0x4F, 0, kGrey},            {224, 0x4F}},
      {"Ctrl-End",        {true, 0x23, 0x4F, 0, kGrey | kCtrl},    {224, 0x75}},
      {"Ctrl-Home",       {true, 0x24, 0x47, 0, kGrey | kCtrl},    {224, 0x77}},
      {"Ctrl-PgUp",       {true, 0x21, 0x49, 0, kGrey | kCtrl},    {224, 0x84}},
      {"Ctrl-PgDn",       {true, 0x22, 0x51, 0, kGrey | kCtrl},    {224, 0x76}},
      {"Up",              {true, 0x26, 0x48, 0, kGrey},            {224, 0x48}},
      {"Shift-Down",      {true, 0x28, 0x50, 0, kGrey | kShift},   {224, 0x50}},
      {"grey Ins",        {true, 0x2D, 0x52, 0, kGrey},            {224, 0x52}},
      {"grey Del",        {true, 0x2E, 0x53, 0, kGrey},            {224, 0x53}},
      {"Alt-grey Del",    {true, 0x2E, 0x53, 0, kGrey | kAlt},     {0, 0xA3}},
      {"Alt-Q",           {true, 'Q', 0x10, u'q', kAlt},           {0, 0x10}},
      {"Alt-M",           {true, 'M', 0x32, u'm', kAlt},           {0, 0x32}},
      {"Alt-1",           {true, '1', 0x02, u'1', kAlt},           {0, 0x78}},
      {"Alt-0",           {true, '0', 0x0B, u'0', kAlt},           {0, 0x81}},
      {"Alt-minus",       {true, 0xBD, 0x0C, u'-', kAlt},          {0, 0x82}},
      {"Alt-equals",      {true, 0xBB, 0x0D, u'=', kAlt},          {0, 0x83}},
      {"Alt-[",           {true, 0xDB, 0x1A, u'[', kAlt},          {0, 0x1A}},
      {"Ctrl-PrtSc",      {true, 0x2C, 0x37, 0, kCtrl},            {0, 0x72}},
      {"AltGr-Q gives @", {true, 'Q', 0x10, u'@', kRightAltPressed | kLeftCtrlPressed},
                                                                   {'@', 0x10}},
      {"Ctrl-Alt-Q gives @", {true, 'Q', 0x10, u'@', kCtrl | kAlt}, {'@', 0x10}},
      {"right Ctrl-Alt-8 gives [",
                          {true, '8', 0x09, u'[', kRightCtrlPressed | kLeftAltPressed},
                                                                   {'[', 0x09}},
      {"Ctrl-Alt-Q without a character is Alt-Q",
                          {true, 'Q', 0x10, 0, kCtrl | kAlt},      {0, 0x10}},
      {"Alt with the keypad, released",
                          {false, kVirtualKeyAlt, 0x38, u'\u00e7', 0}, {0x87, 0}},
  };
  // clang-format on
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Ctrl and Alt held together count as AltGr only if the event has a character: Q with '@'
    // stays '@', 0x10, while Q with character 0 falls back to Alt-Q, which is 0, 0x10.
    const TranslatedKey translated = translateKeyEvent(c.event);
    EXPECT_EQ(translated.kind, Kind::key);
    EXPECT_EQ(translated.key, c.key);
  }
}

struct NoKeyCase {
  const char* name;
  ConsoleKeyEvent event;
  // A surrogate pair arrives as two events. The first half is refused and the second gives none,
  // so one character outside the 16-bit range is refused once, not twice.
  Kind kind;
};

// Alt with a keypad key gives none because those digits are still composing a character, whereas
// Alt with the grey Del is a key in the table above. Alpha does have a code in page 437, but it is
// 224, the same value that marks the grey keys, so it is refused.
TEST(WindowsKeysTest, EventsWithoutAPcKeyGiveNoneOrABeep) {
  // clang-format off
  const NoKeyCase cases[] = {
      {"a released",               {false, 'A', 0x1E, u'a', 0},            Kind::none},
      {"Shift alone",              {true, 0x10, 0x2A, 0, kShift},          Kind::none},
      {"Ctrl alone",               {true, 0x11, 0x1D, 0, kCtrl},           Kind::none},
      {"Alt alone",                {true, kVirtualKeyAlt, 0x38, 0, kAlt},  Kind::none},
      {"Alt released, no character", {false, kVirtualKeyAlt, 0x38, 0, 0},  Kind::none},
      {"Ctrl-Break key",           {true, 0x03, 0x46, 0, kCtrl},           Kind::none},
      {"Ctrl-1",                   {true, '1', 0x02, 0, kCtrl},            Kind::none},
      {"Alt with keypad 6",        {true, 0x66, 0x4D, 0, kAlt},            Kind::none},
      {"Alt with keypad Left",     {true, 0x25, 0x4B, 0, kAlt},            Kind::none},
      {"PrtSc",                    {true, 0x2C, 0x37, 0, 0},               Kind::none},
      {"second half of a pair",    {true, 0, 0, u'\xDE00', 0},             Kind::none},
      {"euro sign",                {true, 'E', 0x12, u'\u20ac', kRightAltPressed | kLeftCtrlPressed},
                                                                           Kind::refused},
      {"alpha, a marker code",     {true, 0, 0, u'\u03b1', 0},             Kind::refused},
      {"first half of a pair",     {true, 0, 0, u'\xD83D', 0},             Kind::refused},
  };
  // clang-format on
  for (const NoKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The key member is not looked at here, so these rows promise nothing about its value when the
    // kind is none or refused.
    EXPECT_EQ(translateKeyEvent(c.event).kind, c.kind);
  }
}

}  // namespace
}  // namespace platform
