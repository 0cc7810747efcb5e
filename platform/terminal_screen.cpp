#include "platform/terminal_screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/glyphs.h"

namespace platform {
namespace {

// Cursor shapes, by CursorShape: the steady forms of xterm-style terminals, and the Linux
// console's own, which has a lower-half block.
constexpr const char* kCursorShapes[][4] = {
    // hidden, underline, lowerHalf, original
    {"\x1b[?25l", "\x1b[4 q\x1b[?25h", "\x1b[2 q\x1b[?25h", "\x1b[0 q\x1b[?25h"},
    {"\x1b[?25l", "\x1b[?2c\x1b[?25h", "\x1b[?4c\x1b[?25h", "\x1b[?0c\x1b[?25h"},
};

}  // namespace

TerminalScreen::TerminalScreen(std::string& out, uint8_t columns, uint8_t rows,
                               TerminalKind kind)
    : out_(out), columns_(columns), rows_(rows), kind_(kind) {}

void TerminalScreen::startAt(uint8_t row, uint8_t column) {
  cursor_ = {row, column};
  terminal_ = cursor_;
}

void TerminalScreen::writeCells(uint8_t row, uint8_t column, const uint8_t* characters,
                                size_t count) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  count = std::min<size_t>(count, columns_ - column + 1);
  if (count == 0) return;
  used_ = true;
  moveTo({row, column});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = characters[i];
    if (kind_.utf8) {
      appendUtf8(out_, glyphOf(byte));
    } else {
      // Control characters would act on the terminal instead of showing.
      out_.push_back(byte == 0 ? ' ' : byte < 32 || byte == 127 ? '?' : static_cast<char>(byte));
    }
  }
  const size_t next = column + count;
  // After the last column the terminal waits to wrap: its cursor is best not relied on.
  if (next <= columns_) {
    terminal_ = Position{row, static_cast<uint8_t>(next)};
  } else {
    terminal_.reset();
  }
}

void TerminalScreen::scrollUp(uint8_t top, uint8_t bottom) {
  if (top < 1 || top > bottom || bottom > rows_) return;
  used_ = true;
  if (top == bottom) {
    moveTo({top, 1});
    out_ += "\x1b[2K";
    return;
  }
  // A line feed on the bottom row of a scroll region scrolls just the region. Setting and
  // resetting the region moves the cursor home.
  append("\x1b[%d;%dr", top, bottom);
  append("\x1b[%d;%dH\n\x1b[r", bottom, 1);
  terminal_.reset();
}

void TerminalScreen::setCursorPosition(uint8_t row, uint8_t column) {
  used_ = true;
  cursor_ = {std::clamp<uint8_t>(row, 1, rows_), std::clamp<uint8_t>(column, 1, columns_)};
}

void TerminalScreen::setCursorShape(CursorShape shape) {
  used_ = true;
  if (shape_ == shape) return;
  shape_ = shape;
  out_ += kCursorShapes[kind_.linuxConsole ? 1 : 0][static_cast<int>(shape)];
}

void TerminalScreen::forgetCursor() { terminal_.reset(); }

void TerminalScreen::placeCursor() {
  if (used_) moveTo(cursor_);
}

void TerminalScreen::restore() {
  if (!used_) return;
  out_ += "\x1b[r";
  terminal_.reset();
  placeCursor();
  setCursorShape(CursorShape::original);
}

void TerminalScreen::moveTo(Position position) {
  if (terminal_ == position) return;
  append("\x1b[%d;%dH", position.row, position.column);
  terminal_ = position;
}

void TerminalScreen::append(const char* format, int first, int second) {
  char sequence[24];
  const int length = std::snprintf(sequence, sizeof sequence, format, first, second);
  out_.append(sequence, static_cast<size_t>(length));
}

}  // namespace platform
