// The standard streams on Linux: what the platform's start needs to know of them.
#pragma once

namespace platform {

// A closed standard stream takes /dev/null, so that it gives no byte and takes any, and no
// descriptor opened later can take its number. Done before anything else is opened; gives
// standard input.
int withStandardStreamsOpen();
bool isRegularFile(int fd);

}  // namespace platform
