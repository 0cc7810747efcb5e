// Texts of the program's own messages on standard error, which go to a terminal as they stand.
#pragma once

#include <string>
#include <string_view>

namespace textio {

// The text with every byte that is not part of a printable UTF-8 character written as an escape
// (\r, \e, \x01, \x9b), so that a name or an answer in a message cannot act on the terminal: C0
// and C1 controls, DEL, and bytes of no valid sequence. A backslash stays as it is: it separates
// the parts of a Windows path.
std::string shownSafely(std::string_view text);

// A file name as a message names it: shown safely, and in single quotes (a quote in it as '\'')
// when it holds a blank, a colon, a quote or an escape, so that its end cannot be mistaken.
std::string shownFileName(std::string_view name);

}  // namespace textio
