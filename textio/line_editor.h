// The console line editor: the entry line after a prompt, typed and edited with the keys of the
// key table, or read from redirected standard input.
#pragma once

#include "textio/console.h"
#include "textio/text.h"

namespace textio {

inline constexpr size_t kMaxEntryLength = 255;

// The line as entered, without its line end. Ctrl-C or Ctrl-Break ends the program; the end of
// redirected standard input raises failure 62.
IntermediateText readEntryLine(Console& console, TextPool& pool);

}  // namespace textio
