// Key events of the Windows console turned into the keys of the PC keyboard BIOS with its
// enhanced functions: the character and the scan code each key gives with Shift, Ctrl and Alt.
// Plain data, so that it builds and is tested on every host.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The fields of a console key event that decide the key (KEY_EVENT_RECORD).
struct ConsoleKeyEvent {
  bool keyDown = true;
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;  // the key's hardware scan code
  char16_t character = 0;
  uint32_t controlKeyState = 0;
};

// Control key states and virtual keys of the events (the values of wincon.h and winuser.h).
inline constexpr uint32_t kRightAltPressed = 0x0001;
inline constexpr uint32_t kLeftAltPressed = 0x0002;
inline constexpr uint32_t kRightCtrlPressed = 0x0004;
inline constexpr uint32_t kLeftCtrlPressed = 0x0008;
inline constexpr uint32_t kShiftPressed = 0x0010;
inline constexpr uint32_t kEnhancedKey = 0x0100;
inline constexpr uint16_t kVirtualKeyAlt = 0x12;

struct TranslatedKey {
  enum class Kind : uint8_t {
    none,     // no key of the PC: a key released, a modifier alone, a key the PC lacks
    key,      // key
    refused,  // a character the PC cannot enter: beep
  };
  Kind kind = Kind::none;
  Key key;
};

TranslatedKey translateKeyEvent(const ConsoleKeyEvent& event);

}  // namespace platform
