// The terminal's input turned into the keys of the PC keyboard BIOS: characters, control
// characters, xterm-style CSI and SS3 sequences with their modifiers, the keypad in application
// mode, Esc, Alt as an Esc prefix, and UTF-8 characters by their code page 437 byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

inline constexpr Key kEscKey{27, 0x01};

struct DecodedInput {
  enum class Kind : uint8_t {
    key,         // key, taken from the first length bytes
    incomplete,  // the bytes may be the start of a longer sequence: wait for more
    refused,     // a character the PC cannot enter: beep, and drop length bytes
    dropped,     // a sequence that is no key: drop length bytes
  };
  Kind kind = Kind::incomplete;
  Key key;
  size_t length = 0;
};

// Decodes the first key of input. With inputEnds, no further byte is coming soon, so an Esc
// that waits for the rest of a sequence is taken as it stands (Esc, or Alt with a character).
DecodedInput decodeKey(std::string_view input, bool utf8, bool inputEnds);

// The answer to a cursor position request, ESC [ row ; column R, taken out of the input
// wherever it stands, so that keys typed around it are kept in order.
struct CursorReport {
  int row = 1;
  int column = 1;
};
std::optional<CursorReport> takeCursorReport(std::string& input);

// The answer to a request for the state of a private mode (DECRQM), ESC [ ? mode ; state $ y,
// taken out of the input like a cursor report: whether the mode is set.
std::optional<bool> takeModeReport(std::string& input, int mode);
// The answer to a request for the cursor style (DECRQSS), ESC P 1 $ r style SP q ESC \, taken
// out of the input like a cursor report: the style as DECSCUSR sets it.
std::optional<int> takeCursorStyleReport(std::string& input);

}  // namespace platform
