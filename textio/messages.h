// Texts of the program's own messages on standard error, which go to a terminal as they stand.
#pragma once

#include <string>
#include <string_view>

namespace textio {

// The text with its control characters written as escapes (\r, \e, \x01), so that a name or an
// answer in a message cannot act on the terminal.
std::string shownSafely(std::string_view text);

}  // namespace textio
