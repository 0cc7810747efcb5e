// The text screen on a terminal: cells, scrolling and the cursor as escape sequences, collected
// in an output buffer that the platform writes out before it waits for input. It tracks where
// the terminal's cursor is and which scroll region and cursor state the terminal has, so that it
// sends the shortest sequences: a run of cells on one row costs at most one cursor move, a move
// to the start of the next row is CR LF, a scroll is a line feed on the last row of the region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

struct TerminalKind {
  bool utf8 = false;           // glyphs of code page 437; else the bytes themselves
  bool linuxConsole = false;   // cursor shapes by the console's own sequence, no requests
  int defaultCursorStyle = 0;  // what DECSCUSR sets for the emulator's default style
};

// The terminal's modes as the run found them, from the answers to modeRequests().
struct FoundModes {
  bool cursorKeysApplication = false;
  bool keypadApplication = false;
  std::optional<int> cursorStyle;  // none when the terminal did not say
};

class TerminalScreen {
 public:
  TerminalScreen(std::string& out, uint8_t columns, uint8_t rows, TerminalKind kind);

  // The cursor as the terminal reported it at start; it is where output begins.
  void startAt(uint8_t row, uint8_t column);
  // Characters past the last column are left out.
  void writeCells(uint8_t row, uint8_t column, const uint8_t* characters, size_t count);
  void scrollUp(uint8_t top, uint8_t bottom);
  void setCursorPosition(uint8_t row, uint8_t column);
  // Hiding takes effect at once; a visible shape when the cursor is next placed.
  void setCursorShape(CursorShape shape);
  // Bytes went to the terminal at its cursor, so where that cursor stands is no longer known.
  void forgetCursor();
  // Brings the terminal's cursor to the cursor position set, in the shape set, for the user to
  // see; a hidden cursor is not moved.
  void placeCursor();
  // Full-height scrolling, the cursor where it was set, in the terminal's default shape.
  void restore();
  // The terminal took a new size.
  void resize(uint8_t columns, uint8_t rows);
  // Others may have used the terminal: its cursor, scroll region and cursor state are set
  // afresh rather than trusted.
  void forgetTerminal();
  // Bytes that give the terminal back from any state without moving its cursor, for a signal
  // handler that cannot ask where the cursor is.
  std::string restoreSequence() const;

  // The requests for the modes that the run changes, written with a request for the cursor
  // position, which comes after their answers.
  std::string_view modeRequests() const;
  void takeFoundModes(const FoundModes& found) { found_ = found; }
  // The cursor keys and the keypad in application mode, and Alt as an Esc prefix; restore() and
  // restoreSequence() give them back as found.
  void takeKeyModes();

 private:
  struct Position {
    uint8_t row = 1;
    uint8_t column = 1;
    bool operator==(const Position&) const = default;
  };
  struct Region {
    uint8_t top = 1;
    uint8_t bottom = 1;
    bool operator==(const Region&) const = default;
  };
  void moveTo(Position position);
  std::string shapeSequence(CursorShape shape) const;
  std::string keyModesBack() const;
  void append(const char* format, int first, int second = 0);
  uint8_t regionBottom() const { return region_ ? region_->bottom : rows_; }

  std::string& out_;
  uint8_t columns_;
  uint8_t rows_;
  TerminalKind kind_;
  bool used_ = false;                 // nothing is sent for a screen the run never touched
  Position cursor_;                   // the cursor as set
  std::optional<Position> terminal_;  // where the terminal's cursor is, when known
  // The terminal's cursor is on the last column after a character written there: it waits to
  // wrap, so only a carriage return or an absolute move takes it elsewhere with certainty.
  bool wrapPending_ = false;
  std::optional<Region> region_;                // the scroll region set; none: the whole screen
  CursorShape wanted_ = CursorShape::original;  // the shape set
  std::optional<CursorShape> shape_ = CursorShape::original;  // the visible shape, when known
  bool visible_ = true;  // the terminal shows its cursor, as it does at start
  bool keyModesTaken_ = false;
  FoundModes found_;
};

}  // namespace platform
