// The operating system services the text conventions rely on, as the faces textio holds: files
// and names (Files), the text screen (Screen), the keyboard (Keyboard), and the process's life
// (HostProcess). LinuxPlatform realises them on POSIX and a terminal, WindowsPlatform on the
// Windows console, each by rooms of its own (platform/linux/, platform/windows/); the tests'
// FakePlatform simulates them and can make any call fail on purpose.
#pragma once

#include <cstdint>

#include "platform/dos_machine.h"
#include "platform/files.h"
#include "platform/host_process.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace platform {

// What the program's own run uses of its standard streams: the console and the streams of the
// dialogue; standard input and output as plain streams, the terminal left alone (the CSV mode
// and the listing); or none of them.
enum class Streams : uint8_t { console, plain, none };

class Platform : public Files, public Screen, public Keyboard, public HostProcess {};

}  // namespace platform
