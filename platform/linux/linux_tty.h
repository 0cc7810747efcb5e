// What the descriptors and the environment tell of the terminals on Linux, for the terminal and
// the standard streams alike.
#pragma once

#include <string_view>

namespace platform {

// a and b are one terminal.
bool sameTerminal(int a, int b);
// The locale's character set is UTF-8.
bool localeIsUtf8();
// The terminal's type as the environment names it; empty when it does not.
std::string_view terminalType();

}  // namespace platform
