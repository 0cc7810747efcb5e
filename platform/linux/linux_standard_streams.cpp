// LinuxStandardStreams: the read-ahead, the output buffers and line mode.

#include "platform/linux/linux_standard_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_terminal.h"
#include "platform/terminal/terminal_keys.h"

namespace platform {

namespace {

constexpr uint8_t kBreakByte = 3;
constexpr uint8_t kEscByte = 27;

bool isRegularFile(int fd) {
  struct stat status {};
  return systemCalls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int withStandardStreamsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (systemCalls.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    const int opened = systemCalls.open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    if (opened >= 0 && opened != fd) {
      systemCalls.dup2(opened, fd);
      systemCalls.close(opened);
    }
  }
  return STDIN_FILENO;
}

LinuxStandardStreams::LinuxStandardStreams(int inputFd, int outputFd, LinuxSignals& signals)
    : signals_(signals),
      inputFd_(inputFd),
      outputFd_(outputFd),
      lineMode_(terminalType() == "dumb" &&
                (systemCalls.isatty(inputFd) || systemCalls.isatty(outputFd))) {
  standardOutput_.attach(outputFd);
  input_.isFile = isRegularFile(inputFd);
  signals.setInterruptIsBreak(lineMode_);
  if (lineMode_) utf8_ = localeIsUtf8();
}

LinuxStandardStreams::~LinuxStandardStreams() { giveBackUnreadInput(); }

void LinuxStandardStreams::Output::attach(int outputFd) {
  fd = outputFd;
  struct stat status {};
  if (fd < 0 || systemCalls.fstat(fd, &status) != 0) return;
  isPipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  mayWait = isPipe || systemCalls.isatty(fd);
}

// A termination request is seen at every call, as when each byte was waited for.
LinuxStandardStreams::Read LinuxStandardStreams::read(std::span<uint8_t> into,
                                                      LinuxTerminal& terminal) {
  expects(into.size() <= 0xFFFF);
  if (gTerminationRequested) return {};
  if (input_.position == input_.filled && !gBreakRequested) {
    if (const int error = fillReadAhead(terminal); error != 0) return {0, error};
  }
  if (gBreakRequested && !into.empty()) {
    gBreakRequested = 0;
    into[0] = kBreakByte;
    return {1};
  }
  const size_t taken = std::min(into.size(), input_.filled - input_.position);
  std::copy_n(input_.bytes.begin() + static_cast<ptrdiff_t>(input_.position), taken, into.begin());
  input_.position += taken;
  return {static_cast<uint16_t>(taken)};
}

// A pipe is waited for, a file never is.
int LinuxStandardStreams::fillReadAhead(LinuxTerminal& terminal) {
  input_.filled = input_.position = 0;
  terminal.flush();
  if (!input_.isFile && !terminal.waitReadable(inputFd_, -1)) return 0;
  for (;;) {
    const ssize_t n = systemCalls.read(inputFd_, input_.bytes.data(), input_.bytes.size());
    if (n >= 0) {
      input_.filled = static_cast<size_t>(n);
      if (lineMode_ && systemCalls.isatty(inputFd_)) takeTerminalLine();
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) return errno;
    if (!terminal.waitReadable(inputFd_, -1)) return 0;
  }
}

// A line from the terminal ends with Enter as a carriage return, and the terminal has already
// echoed it on the screen: the line and the line end the program writes after it are left out
// of the output there. Escape sequences that keys put into the line, which the terminal's line
// editing passes on, are removed. Where the locale speaks UTF-8, a character is entered as its
// code page 437 byte, as in full-screen mode; one the PC cannot enter is refused with a beep.
void LinuxStandardStreams::takeTerminalLine() {
  const std::string_view read(reinterpret_cast<const char*>(input_.bytes.data()), input_.filled);
  const size_t lineEnd = std::min(read.find('\n'), read.size());
  std::string line;
  for (size_t at = 0; at < lineEnd;) {
    const auto first = static_cast<uint8_t>(read[at]);
    if (first != kEscByte && (first < 0x80 || !utf8_)) {
      line += read[at++];
      continue;
    }
    const DecodedInput decoded = decodeKey(read.substr(at, lineEnd - at), utf8_, true);
    if (decoded.kind == DecodedInput::Kind::key && first != kEscByte) {
      line += static_cast<char>(decoded.key.character);
    }
    if (decoded.kind == DecodedInput::Kind::refused)
      standardOutput_.bytes += static_cast<char>(kBell);
    at += decoded.length;
  }
  echoAwaited_.clear();
  if (sameTerminal(inputFd_, outputFd_)) {
    echoAwaited_ = line;
    if (lineEnd < read.size()) echoAwaited_ += "\r\n";
  }
  line += read.substr(lineEnd);
  std::replace(line.begin(), line.end(), '\n', '\r');
  std::copy(line.begin(), line.end(), input_.bytes.begin());
  input_.filled = line.size();
}

void LinuxStandardStreams::giveBackUnreadInput() {
  const auto unread = static_cast<off_t>(input_.filled - input_.position);
  if (input_.isFile && unread > 0) systemCalls.lseek(inputFd_, -unread, SEEK_CUR);
  input_.filled = input_.position = 0;
}

void LinuxStandardStreams::write(std::string_view bytes) {
  if (lineMode_) {
    // What the terminal has shown already is left out.
    const auto shown =
        static_cast<size_t>(std::ranges::mismatch(echoAwaited_, bytes).in2 - bytes.begin());
    echoAwaited_.erase(0, shown == bytes.size() ? shown : echoAwaited_.size());
    if (!bytes.empty()) lineOpen_ = bytes.back() != '\n';
    bytes.remove_prefix(shown);
  }
  standardOutput_.bytes += bytes;
  flushIfLarge();
}

void LinuxStandardStreams::ringBell() {
  standardOutput_.bytes.push_back(static_cast<char>(kBell));
  flushIfLarge();
}

void LinuxStandardStreams::attachScreen(int fd) {
  screenFd_.reset(fd);
  screenOutput_.attach(fd);
}

std::string& LinuxStandardStreams::screenBytes() {
  return screenOutput_.fd >= 0 ? screenOutput_.bytes : standardOutput_.bytes;
}

void LinuxStandardStreams::flush() {
  writeOut(standardOutput_);
  writeOut(screenOutput_);
}

void LinuxStandardStreams::flushIfLarge() {
  if (standardOutput_.bytes.size() + screenOutput_.bytes.size() >= kBurstLimit) flush();
}

void LinuxStandardStreams::endOpenLine() {
  if (lineOpen_ && systemCalls.isatty(outputFd_)) standardOutput_.bytes += "\r\n";
  lineOpen_ = false;
}

void writeMessage(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void LinuxStandardStreams::writeStandardError(std::string_view bytes) {
  Output diagnostics;
  diagnostics.attach(STDERR_FILENO);
  diagnostics.bytes = bytes;
  writeOut(diagnostics);
}

// A pipe or a terminal is waited for until a termination request, then left with what it did
// not take. A pipe takes at most PIPE_BUF bytes a write, which never waits once the pipe has
// room.
void LinuxStandardStreams::writeOut(Output& output) {
  size_t done = 0;
  while (output.fd >= 0 && done < output.bytes.size()) {
    if (output.mayWait && !signals_.waitWritable(output.fd)) break;
    const size_t count = std::min(output.bytes.size() - done, output.isPipe ? PIPE_BUF : SIZE_MAX);
    const ssize_t n = systemCalls.write(output.fd, output.bytes.data() + done, count);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  output.bytes.clear();
}

}  // namespace platform
