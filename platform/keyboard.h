// The keyboard BIOS and the type-ahead that DOS keeps.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/screen.h"

namespace platform {

// One key from the keyboard BIOS: its character code and scan code. Ctrl-Break is 0, 0; keys
// without a character have character 0 (or 224 with the enhanced functions) and a scan code.
struct Key {
  uint8_t character = 0;
  uint8_t scanCode = 0;
  bool operator==(const Key&) const = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Keyboard BIOS, and the type-ahead discarded (DOS 0Ch).
  virtual void flushTypeAhead() = 0;
  virtual bool keyWaiting() = 0;
  // Waits for the next key. A termination request ends the wait at once with no meaningful
  // key, so callers check terminationRequested() after every wait, as after reading handle 0.
  virtual Key readKey() = 0;
  // Waits until a key waits or a termination request arrives, or the screen changes under the
  // program, which it gives. A platform whose screen never changes leaves the wait to readKey().
  virtual std::optional<ScreenChange> waitForKey() { return std::nullopt; }
};

}  // namespace platform
