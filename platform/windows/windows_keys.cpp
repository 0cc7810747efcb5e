#include "platform/windows/windows_keys.h"

#include <optional>

#include "platform/glyphs.h"

namespace platform {
namespace {

using Kind = TranslatedKey::Kind;

// Keys without a character: the scan code alone, by modifier; 0 where the PC gives no key.
// The keys of the navigation block are also keypad keys: grey (enhanced), they give character
// 224, and with Alt on the keypad they compose a character instead.
struct NamedKey {
  uint16_t virtualKey;
  uint8_t plain;
  uint8_t shift;
  uint8_t ctrl;
  uint8_t alt;
  bool navigation;
};
constexpr NamedKey kNamedKeys[] = {
    {0x70, 0x3B, 0x54, 0x5E, 0x68, false},  // F1
    {0x71, 0x3C, 0x55, 0x5F, 0x69, false},  // F2
    {0x72, 0x3D, 0x56, 0x60, 0x6A, false},  // F3
    {0x73, 0x3E, 0x57, 0x61, 0x6B, false},  // F4
    {0x74, 0x3F, 0x58, 0x62, 0x6C, false},  // F5
    {0x75, 0x40, 0x59, 0x63, 0x6D, false},  // F6
    {0x76, 0x41, 0x5A, 0x64, 0x6E, false},  // F7
    {0x77, 0x42, 0x5B, 0x65, 0x6F, false},  // F8
    {0x78, 0x43, 0x5C, 0x66, 0x70, false},  // F9
    {0x79, 0x44, 0x5D, 0x67, 0x71, false},  // F10
    {0x7A, 0x85, 0x87, 0x89, 0x8B, false},  // F11
    {0x7B, 0x86, 0x88, 0x8A, 0x8C, false},  // F12
    {0x24, 0x47, 0x47, 0x77, 0x97, true},   // Home
    {0x26, 0x48, 0x48, 0x8D, 0x98, true},   // Up
    {0x21, 0x49, 0x49, 0x84, 0x99, true},   // PgUp
    {0x25, 0x4B, 0x4B, 0x73, 0x9B, true},   // Left
    {0x0C, 0x4C, 0x4C, 0x8F, 0x00, true},   // the keypad's 5
    {0x27, 0x4D, 0x4D, 0x74, 0x9D, true},   // Right
    {0x23, 0x4F, 0x4F, 0x75, 0x9F, true},   // End
    {0x28, 0x50, 0x50, 0x91, 0xA0, true},   // Down
    {0x22, 0x51, 0x51, 0x76, 0xA1, true},   // PgDn
    {0x2D, 0x52, 0x52, 0x92, 0xA2, true},   // Ins
    {0x2E, 0x53, 0x53, 0x93, 0xA3, true},   // Del
};

// The scan codes of the letter keys A to Z, for Alt with a letter.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

constexpr uint16_t kVirtualKeyCancel = 0x03;  // Ctrl-Break: the control handler gives it
constexpr uint16_t kVirtualKeyTab = 0x09;
constexpr uint16_t kVirtualKeyPrintScreen = 0x2C;
constexpr uint16_t kVirtualKeyMinus = 0xBD;
constexpr uint16_t kVirtualKeyEquals = 0xBB;
constexpr uint16_t kVirtualKeyNumpad0 = 0x60;
constexpr uint16_t kVirtualKeyNumpad9 = 0x69;
constexpr uint16_t kModifierKeys[] = {0x10, 0x11, kVirtualKeyAlt, 0x14, 0x5B,
                                      0x5C, 0x5D, 0x90,           0x91};

constexpr uint8_t kGreyScanCode = 0xE0;

TranslatedKey key(uint8_t character, uint8_t scanCode) {
  return {Kind::key, {character, scanCode}};
}

const NamedKey* namedKey(uint16_t virtualKey) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.virtualKey == virtualKey) return &named;
  }
  return nullptr;
}

// The code page 437 byte a typed character stands for. 224 and 240 mark keys without a
// character on the enhanced keyboard, so they cannot be typed either.
std::optional<uint8_t> byteOfCharacter(char16_t character) {
  if (character < 128) return static_cast<uint8_t>(character);
  const std::optional<uint8_t> byte = byteOfGlyph(character);
  if (!byte || *byte == 224 || *byte == 240) return std::nullopt;
  return byte;
}

TranslatedKey characterKey(const ConsoleKeyEvent& event, uint8_t scanCode) {
  if (event.character == 0) return {};
  if (event.character >= 0xDC00 && event.character <= 0xDFFF) return {};  // reported with its pair
  const std::optional<uint8_t> byte = byteOfCharacter(event.character);
  if (!byte) return {Kind::refused, {}};
  return key(*byte, scanCode);
}

// Alt with a key that has a character: the scan code alone.
TranslatedKey altKey(const ConsoleKeyEvent& event) {
  const uint16_t vk = event.virtualKey;
  if (vk >= '1' && vk <= '9') return key(0, static_cast<uint8_t>(0x78 + (vk - '1')));
  if (vk == '0') return key(0, 0x81);
  if (vk == kVirtualKeyMinus) return key(0, 0x82);
  if (vk == kVirtualKeyEquals) return key(0, 0x83);
  if (vk >= 'A' && vk <= 'Z') return key(0, kLetterScanCodes[vk - 'A']);
  if (vk == kVirtualKeyTab) return key(0, 0xA5);
  if (vk >= kVirtualKeyNumpad0 && vk <= kVirtualKeyNumpad9) return {};  // composing a character
  return event.scanCode != 0 ? key(0, static_cast<uint8_t>(event.scanCode)) : TranslatedKey{};
}

}  // namespace

TranslatedKey translateKeyEvent(const ConsoleKeyEvent& event) {
  const uint32_t state = event.controlKeyState;
  // A character composed with Alt and the numeric keypad arrives as Alt is released.
  if (!event.keyDown)
    return event.virtualKey == kVirtualKeyAlt ? characterKey(event, 0) : TranslatedKey{};
  for (const uint16_t modifier : kModifierKeys) {
    if (event.virtualKey == modifier) return {};
  }
  const bool enhanced = (state & kEnhancedKey) != 0;
  // AltGr arrives as Right Alt with Left Ctrl; Windows also takes Ctrl with Alt as AltGr and
  // puts the character in the event. Either way a printable character is that character.
  const bool ctrlAlt = (state & (kLeftCtrlPressed | kRightCtrlPressed)) &&
                       (state & (kLeftAltPressed | kRightAltPressed));
  const bool altGr = ((state & kRightAltPressed) && (state & kLeftCtrlPressed)) ||
                     (ctrlAlt && event.character >= 32 && event.character != 127);
  const bool alt = !altGr && (state & (kLeftAltPressed | kRightAltPressed)) != 0;
  const bool ctrl = !altGr && (state & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  const bool shift = (state & kShiftPressed) != 0;
  if (const NamedKey* named = namedKey(event.virtualKey)) {
    if (alt && named->navigation && !enhanced) return {};  // composing a character
    const uint8_t scanCode = alt     ? named->alt
                             : ctrl  ? named->ctrl
                             : shift ? named->shift
                                     : named->plain;
    if (scanCode == 0) return {};
    return key(named->navigation && enhanced && !alt ? 224 : 0, scanCode);
  }
  if (event.virtualKey == kVirtualKeyCancel) return {};
  if (event.virtualKey == kVirtualKeyPrintScreen) return ctrl ? key(0, 0x72) : TranslatedKey{};
  if (alt) return altKey(event);
  if (event.virtualKey == kVirtualKeyTab) {
    if (ctrl) return key(0, 0x94);
    if (shift) return key(0, 0x0F);
  }
  if (ctrl && event.virtualKey == '2') return key(0, 0x03);
  return characterKey(event, enhanced ? kGreyScanCode : static_cast<uint8_t>(event.scanCode));
}

}  // namespace platform
