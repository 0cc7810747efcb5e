// The process's standard streams, binary: standard input that is no console read ahead a block
// at a time, and standard output gathered in a buffer that goes out before every wait for input.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/windows_handles.h"
#include "platform/windows/windows_signals.h"

namespace platform {

class WindowsStandardStreams {
 public:
  // Standard input and output are the process's standard handles, or none. Plain streams are
  // never the console (one is used as any character device), and their output is text: a line
  // feed goes out as CR LF, as Windows ends the lines of text.
  explicit WindowsStandardStreams(Streams streams);
  ~WindowsStandardStreams();  // the unread input given back, the output written
  WindowsStandardStreams(const WindowsStandardStreams&) = delete;
  WindowsStandardStreams& operator=(const WindowsStandardStreams&) = delete;

  // Standard input (0) or output (1) while it is open; nullptr for any other handle.
  const OpenHandle* find(Handle handle) const;
  bool isConsole(Handle handle) const;
  // The process keeps its standard handles: closed, a stream is only no longer used; the output
  // that waits goes out first. The error of the first write of standard output that failed, or
  // ERROR_SUCCESS.
  DWORD close(Handle handle);

  // Standard input, which is open, as it was asked for, the end of a pipe being the end of the
  // input; the output goes out before every read of the host. A termination request ends the
  // read with no bytes.
  HostTransfer read(std::span<uint8_t> buffer, WindowsSignals& signals);
  // A file on standard input goes back to the first byte the program has not taken, so that
  // whoever reads it next goes on from there.
  void giveBackUnreadInput();

  // Standard output only collects bytes, which cannot fail; they go out in bursts.
  void write(std::span<const uint8_t> bytes);
  // One character, which on the console shows at once, where the screen's cursor stands.
  void writeCharacter(uint8_t character);
  // Everything written so far goes out; a failed write is kept for the close, and goes no
  // further.
  void flush();

 private:
  // Bytes from position to filled are read but not yet taken by the program.
  struct ReadAhead {
    size_t filled = 0;
    size_t position = 0;
    std::array<uint8_t, 4096> bytes{};
  };

  std::array<std::optional<OpenHandle>, 2> standard_{};  // input and output
  ReadAhead input_;
  bool text_ = false;   // plain streams' line ends
  std::string output_;  // waiting to be written to standard output
  DWORD outputError_ = ERROR_SUCCESS;
};

}  // namespace platform
