// The standard streams on Linux: standard input read ahead a block at a time, the output
// collected and written out in one go before every wait, and a dumb terminal's lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_output.h"
#include "platform/linux/linux_signals.h"
#include "platform/platform.h"

namespace platform {

// A closed standard stream takes /dev/null, so that it gives no byte and takes any, and no
// descriptor opened later can take its number. Done before anything else is opened; gives
// standard input.
int withStandardStreamsOpen();

class LinuxStandardStreams {
 public:
  // Standard input and output on inputFd and outputFd, -1 for none. A dumb terminal on either
  // puts the console's streams in line mode, where SIGINT is a break; plain streams never are.
  LinuxStandardStreams(int inputFd, int outputFd, LinuxSignals& signals,
                       Streams streams = Streams::console);
  // Unread input given back to a file.
  ~LinuxStandardStreams();
  LinuxStandardStreams(const LinuxStandardStreams&) = delete;
  LinuxStandardStreams& operator=(const LinuxStandardStreams&) = delete;

  // A dumb terminal, used like the redirected streams: plain lines, no escape sequences, and
  // the terminal left in its own line editing.
  bool lineMode() const { return lineMode_; }

  // What a read took: a count, or the errno of a failed read.
  struct Read {
    uint16_t count = 0;
    int error = 0;
  };
  // Waits until fd has bytes: false when a termination request or the Ctrl-C of line mode ended
  // the wait.
  using Wait = std::function<bool(int fd)>;
  // Standard input when it is not the keyboard. Only when the bytes read ahead are used up is
  // the fd read, a pipe after wait; a termination request or the end of input takes nothing.
  Read read(std::span<uint8_t> into, const Wait& wait);
  // The next read reads the fd: the time to show the output.
  bool readAheadUsedUp() const { return input_.position == input_.filled; }
  // The bytes read ahead and not yet taken, which the next reads would give without a read of
  // the fd; none while a termination request or a break waits for a read to see it.
  std::span<const uint8_t> readAhead() const;
  // Takes the first count bytes of readAhead().
  void take(size_t count);
  // Moves a file on standard input back to the first byte the program has not taken, so that
  // whoever reads it next goes on from there.
  void giveBackUnreadInput();

  // Bytes for standard output, gathered; in line mode the terminal's echo of the line just read
  // is left out.
  void write(std::string_view bytes);
  // The bell, which leaves the cursor where it is.
  void ringBell();
  // The screen's own output, which the streams drain: into standard output's when both go to
  // one descriptor, so that the bytes keep their order, and written out at every flush.
  void drainScreen(LinuxOutput& screen) { screen_ = &screen; }
  // Every buffer written out; errors on the console streams are ignored.
  void flush();
  void flushIfLarge();  // a long burst goes out in parts
  // The errno of the first write of standard output that failed; 0 while none has.
  int standardOutputError() const { return standardOutput_.error; }
  // In line mode, a dumb terminal's shell goes on at the start of a line.
  void endOpenLine();
  void writeStandardError(std::string_view bytes);

 private:
  // Bytes from position to filled are read from the fd but not yet taken by the program.
  struct ReadAhead {
    bool isFile = false;  // a regular file: never waited for, and given back at the end
    size_t filled = 0;
    size_t position = 0;
    std::array<uint8_t, 4096> bytes{};
  };

  // Reads the next block; nothing read means the end of input, or a termination request that
  // ended the wait.
  int fillReadAhead(const Wait& wait);
  void takeTerminalLine();  // in line mode, the line just read from the terminal
  // The screen's bytes on standard output's descriptor join standard output's.
  void takeScreenBytes();

  LinuxSignals& signals_;
  int inputFd_;
  int outputFd_;
  bool lineMode_;
  bool utf8_ = false;  // in line mode, the locale's character set
  ReadAhead input_;
  LinuxOutput standardOutput_;
  LinuxOutput* screen_ = nullptr;
  std::string echoAwaited_;  // in line mode, the terminal's echo of the last line read
  bool lineOpen_ = false;    // in line mode, the output so far does not end with a line end
};

}  // namespace platform
