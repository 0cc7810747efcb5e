// The standard streams on Linux: standard input read ahead a block at a time, the output
// collected and written out in one go before every wait, and a dumb terminal's lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_signals.h"

namespace platform {

class LinuxTerminal;

// A closed standard stream takes /dev/null, so that it gives no byte and takes any, and no
// descriptor opened later can take its number. Done before anything else is opened; gives
// standard input.
int withStandardStreamsOpen();

class LinuxStandardStreams {
 public:
  // Standard input and output on inputFd and outputFd, -1 for none. A dumb terminal on either
  // puts the streams in line mode, where SIGINT is a break.
  LinuxStandardStreams(int inputFd, int outputFd, LinuxSignals& signals);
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
  // Standard input when it is not the keyboard. Only when the bytes read ahead are used up is
  // the output shown and the fd read, with the terminal's waits; a termination request or the
  // end of input takes nothing.
  Read read(std::span<uint8_t> into, LinuxTerminal& terminal);
  // Moves a file on standard input back to the first byte the program has not taken, so that
  // whoever reads it next goes on from there.
  void giveBackUnreadInput();

  // Bytes for standard output, gathered; in line mode the terminal's echo of the line just read
  // is left out.
  void write(std::string_view bytes);
  // The bell, which leaves the cursor where it is.
  void ringBell();
  // The screen drawn on a descriptor of its own, which the streams then own and close.
  void attachScreen(int fd);
  // Where the screen's bytes are collected: its own buffer, or else standard output's.
  std::string& screenBytes();
  // Every buffer written out; errors on the console streams are ignored.
  void flush();
  void flushIfLarge();  // a long burst goes out in parts
  // In line mode, a dumb terminal's shell goes on at the start of a line.
  void endOpenLine();
  void writeStandardError(std::string_view bytes);

 private:
  // Bytes for one fd, written out in one go.
  struct Output {
    int fd = -1;
    bool isPipe = false;   // a pipe or a socket
    bool mayWait = false;  // a pipe or a terminal, which can keep a write waiting
    std::string bytes;
    void attach(int outputFd);  // takes fd and learns what it is
  };
  // Bytes from position to filled are read from the fd but not yet taken by the program.
  struct ReadAhead {
    bool isFile = false;  // a regular file: never waited for, and given back at the end
    size_t filled = 0;
    size_t position = 0;
    std::array<uint8_t, 4096> bytes{};
  };

  // Reads the next block; nothing read means the end of input, or a termination request that
  // ended the wait.
  int fillReadAhead(LinuxTerminal& terminal);
  void takeTerminalLine();  // in line mode, the line just read from the terminal
  void writeOut(Output& output);

  LinuxSignals& signals_;
  int inputFd_;
  int outputFd_;
  bool lineMode_;
  bool utf8_ = false;  // in line mode, the locale's character set
  ReadAhead input_;
  Output standardOutput_;
  Output screenOutput_;  // used when the screen is not on standard output
  Descriptor screenFd_;
  std::string echoAwaited_;  // in line mode, the terminal's echo of the last line read
  bool lineOpen_ = false;    // in line mode, the output so far does not end with a line end
};

}  // namespace platform
