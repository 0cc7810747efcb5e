// The terminal as the screen on Linux: what the other rooms of LinuxPlatform need to know of it.
#pragma once

namespace platform {

bool sameTerminal(int a, int b);
// The locale's character set is UTF-8.
bool localeIsUtf8();
// A terminal that cannot place the cursor, such as an editor's shell buffer.
bool dumbTerminal();

}  // namespace platform
