// Text between the program, which holds UTF-8, and the system, which takes UTF-16: the command
// line, the host paths the options name, and the lines on standard error.
#pragma once

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::wstring wideOfUtf8(std::string_view text);
std::string utf8OfWide(std::wstring_view text);

// The process's command line as the user typed it, whatever the ANSI code page, each argument
// turned into UTF-8 once; arguments() is an argv for main, ended by a null pointer.
class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;  // the pointers are into its own strings
  CommandLine& operator=(const CommandLine&) = delete;
  int count() const { return static_cast<int>(arguments_.size()); }
  char** arguments() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

// A UTF-8 host path as the file services take it at any length: made whole from the current
// directory as Win32 takes names ("..\" and "/" among them), with the "\\?\" prefix.
std::filesystem::path extendedHostPath(const std::string& path);

// UTF-8 text on a console, as the console's own characters.
void writeConsoleText(HANDLE console, std::string_view text);

// The text (UTF-8, "\n" ends its lines) on standard error: on a console as the console's
// own characters, otherwise in UTF-8 with CR LF; whether standard error is a console.
bool writeErrorText(std::string_view text);

}  // namespace platform
