// The text screen: the PC video BIOS and text screen memory, and direct console output.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

enum class CursorShape : uint8_t { hidden, underline, lowerHalf, original };

// The text screen as found at start. Rows and columns count from 1; the console counts its
// column up to one past the last, so there are at most 254 columns.
inline constexpr uint8_t kMaxColumns = 254;
struct ScreenInformation {
  uint8_t columns = 80;
  uint8_t rows = 25;
  uint8_t cursorRow = 1;
  uint8_t cursorColumn = 1;
};

// The screen after a change the program did not make: the window took a new size, or the run
// went on after a stop, while others may have written to the terminal. The cursor is where the
// terminal has it.
struct ScreenChange {
  ScreenInformation screen;
  bool continued = false;  // after a stop
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Direct console output (DOS 06h): one character to standard output.
  virtual void directConsoleOutput(uint8_t character) = 0;
  // A short fixed wait, with what was written shown (the pause before the key prompt).
  virtual void pause(int milliseconds) = 0;

  // Video BIOS and text screen memory.
  virtual ScreenInformation screenInformation() = 0;
  // Puts characters at a row from a column on, with attribute 7 (light grey on black).
  virtual void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) = 0;
  // Scrolls rows top to bottom up by one over the full width; the bottom row becomes blank.
  virtual void scrollUp(uint8_t top, uint8_t bottom) = 0;
  virtual void setCursorPosition(uint8_t row, uint8_t column) = 0;
  virtual void setCursorShape(CursorShape shape) = 0;
};

}  // namespace platform
