#include "platform/terminal/terminal_screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/glyphs.h"

namespace platform {
namespace {

// The visible cursor shapes, by CursorShape: the steady forms of xterm-style terminals, and the
// Linux console's own, which has a lower-half block. The original shape of the others is the
// style the terminal reported, or its default.
constexpr const char* kCursorShapes[][4] = {
    // hidden (never sent), underline, lowerHalf, original
    {"", "\x1b[4 q", "\x1b[2 q", ""},
    {"", "\x1b[?2c", "\x1b[?4c", "\x1b[?0c"},
};
// The cursor keys' mode (DECCKM, 1), the keypad's (DECNKM, 66) and the cursor style (DECRQSS),
// asked for before the run changes them.
constexpr std::string_view kModeRequests =
    "\x1b[?1$p"
    "\x1b[?66$p"
    "\x1bP$q q\x1b\\";
// The cursor keys and the keypad in application mode. xterm's Alt as an Esc prefix (1036) is
// saved and set for the run only, and restored at its end; other emulators ignore it.
constexpr std::string_view kKeyModes = "\x1b[?1h\x1b=";
constexpr std::string_view kAltModes = "\x1b[?1036s\x1b[?1036h";
constexpr std::string_view kAltModeSet = "\x1b[?1036h";
constexpr std::string_view kAltModesBack = "\x1b[?1036r";
constexpr const char* kFullScreenRegion = "\x1b[r";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kEraseToRowEnd = "\x1b[K";
constexpr size_t kEraseLength = 3;

bool isBlank(uint8_t byte) { return byte == ' ' || byte == 0; }

}  // namespace

TerminalScreen::TerminalScreen(std::string& out, uint8_t columns, uint8_t rows, TerminalKind kind)
    : out_(out), columns_(columns), rows_(rows), kind_(kind) {}

void TerminalScreen::startAt(uint8_t row, uint8_t column) {
  cursor_ = {row, column};
  terminal_ = cursor_;
  wrapPending_ = false;
}

void TerminalScreen::writeCells(uint8_t row, uint8_t column, const uint8_t* characters,
                                size_t count) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return;
  count = std::min<size_t>(count, columns_ - column + 1);
  if (count == 0) return;
  used_ = true;
  // Blanks that reach the last column are erased in one go when that is shorter.
  size_t drawn = count;
  if (column + count - 1 == columns_) {
    while (drawn > 0 && isBlank(characters[drawn - 1])) --drawn;
    if (count - drawn <= kEraseLength) drawn = count;
  }
  moveTo({row, column});
  for (size_t i = 0; i < drawn; ++i) {
    const uint8_t byte = characters[i];
    if (kind_.utf8) {
      appendUtf8(out_, glyphOf(byte));
    } else {
      // Control characters would act on the terminal instead of showing.
      out_.push_back(byte == 0 ? ' ' : byte < 32 || byte == 127 ? '?' : static_cast<char>(byte));
    }
  }
  if (drawn < count) out_ += kEraseToRowEnd;
  const size_t next = column + drawn;
  wrapPending_ = next > columns_;
  terminal_ = Position{row, static_cast<uint8_t>(std::min<size_t>(next, columns_))};
}

void TerminalScreen::scrollUp(uint8_t top, uint8_t bottom) {
  if (top < 1 || top > bottom || bottom > rows_) return;
  used_ = true;
  if (top == bottom) {
    moveTo({top, 1});
    out_ += kEraseToRowEnd;
    return;
  }
  // A line feed on the bottom row of the scroll region scrolls just the region. The region stays
  // set for the scrolls that follow; setting it moves the cursor home.
  const Region region{top, bottom};
  if (region_ != region) {
    append("\x1b[%d;%dr", top, bottom);
    region_ = region;
    terminal_ = Position{1, 1};
    wrapPending_ = false;
  }
  moveTo({bottom, 1});
  out_ += '\n';
}

void TerminalScreen::setCursorPosition(uint8_t row, uint8_t column) {
  used_ = true;
  cursor_ = {std::clamp<uint8_t>(row, 1, rows_), std::clamp<uint8_t>(column, 1, columns_)};
}

void TerminalScreen::setCursorShape(CursorShape shape) {
  used_ = true;
  wanted_ = shape;
  if (shape == CursorShape::hidden && visible_) {
    out_ += kHideCursor;
    visible_ = false;
  }
}

void TerminalScreen::forgetCursor() {
  terminal_.reset();
  wrapPending_ = false;
}

void TerminalScreen::placeCursor() {
  if (!used_ || wanted_ == CursorShape::hidden) return;
  moveTo(cursor_);
  if (shape_ != wanted_) {
    out_ += shapeSequence(wanted_);
    shape_ = wanted_;
  }
  if (!visible_) {
    out_ += kShowCursor;
    visible_ = true;
  }
}

void TerminalScreen::restore() {
  if (!used_) return;
  if (region_) {
    out_ += kFullScreenRegion;
    region_.reset();
    terminal_ = Position{1, 1};
    wrapPending_ = false;
  }
  setCursorShape(CursorShape::original);
  placeCursor();
  if (keyModesTaken_) {
    out_ += keyModesBack();
    keyModesTaken_ = false;
  }
}

void TerminalScreen::resize(uint8_t columns, uint8_t rows) {
  columns_ = columns;
  rows_ = rows;
  cursor_ = {std::min(cursor_.row, rows), std::min(cursor_.column, columns)};
  forgetTerminal();
}

void TerminalScreen::forgetTerminal() {
  used_ = true;
  out_ += kFullScreenRegion;
  out_ += kHideCursor;
  region_.reset();
  terminal_.reset();
  wrapPending_ = false;
  shape_.reset();
  visible_ = false;
}

// The cursor is saved around the reset of the scroll region, which moves it home.
std::string TerminalScreen::restoreSequence() const {
  return std::string(
             "\x1b"
             "7") +
         kFullScreenRegion +
         "\x1b"
         "8" +
         shapeSequence(CursorShape::original) + kShowCursor + keyModesBack();
}

std::string_view TerminalScreen::modeRequests() const {
  return kind_.linuxConsole ? std::string_view() : kModeRequests;
}

// Taken again while they are taken (a going on without a stop), they are set again, but xterm's
// Alt is not saved again, which would save the run's own setting.
void TerminalScreen::takeKeyModes() {
  used_ = true;
  out_ += kKeyModes;
  if (!kind_.linuxConsole) out_ += keyModesTaken_ ? kAltModeSet : kAltModes;
  keyModesTaken_ = true;
}

// Modes found set stay set: a program before left them so.
std::string TerminalScreen::keyModesBack() const {
  std::string back;
  if (!found_.cursorKeysApplication) back += "\x1b[?1l";
  if (!found_.keypadApplication) back += "\x1b>";
  if (!kind_.linuxConsole) back += kAltModesBack;
  return back;
}

std::string TerminalScreen::shapeSequence(CursorShape shape) const {
  if (kind_.linuxConsole || shape != CursorShape::original) {
    return kCursorShapes[kind_.linuxConsole ? 1 : 0][static_cast<int>(shape)];
  }
  return "\x1b[" + std::to_string(found_.cursorStyle.value_or(kind_.defaultCursorStyle)) + " q";
}

// The shortest sequence that takes the terminal's cursor there: an absolute move, or, from a
// known place, a carriage return with line feeds down to the row, or a move along the row.
void TerminalScreen::moveTo(Position position) {
  if (terminal_ == position && !wrapPending_) return;
  const std::string row = std::to_string(position.row);
  std::string best = position.column != 1
                         ? "\x1b[" + row + ";" + std::to_string(position.column) + "H"
                     : position.row != 1 ? "\x1b[" + row + "H"
                                         : "\x1b[H";
  if (terminal_) {
    const Position at = *terminal_;
    const int steps = position.column - at.column;
    std::string relative;
    if (position.column == 1 && position.row == at.row) {
      relative = "\r";
    } else if (position.column == 1 && position.row > at.row &&
               (position.row <= regionBottom() || at.row > regionBottom())) {
      // Line feeds that pass the region's last row would scroll instead.
      relative = '\r';
      relative.append(static_cast<size_t>(position.row - at.row), '\n');
    } else if (position.row == at.row && !wrapPending_) {
      relative = steps == -1  ? "\b"
                 : steps == 1 ? "\x1b[C"
                 : steps > 0  ? "\x1b[" + std::to_string(steps) + "C"
                              : "\x1b[" + std::to_string(-steps) + "D";
    }
    if (!relative.empty() && relative.size() < best.size()) best = relative;
  }
  out_ += best;
  terminal_ = position;
  wrapPending_ = false;
}

void TerminalScreen::append(const char* format, int first, int second) {
  char sequence[24];
  const int length = std::snprintf(sequence, sizeof sequence, format, first, second);
  out_.append(sequence, static_cast<size_t>(length));
}

}  // namespace platform
