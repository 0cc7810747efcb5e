// LinuxPlatform's standard streams: input read ahead a block at a time, output collected and
// written out in one go before every wait, a dumb terminal's lines.

#include "platform/linux/linux_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_process.h"
#include "platform/linux/linux_screen.h"
#include "platform/terminal/terminal_keys.h"

namespace platform {

namespace {

constexpr uint8_t kBreakByte = 3;
constexpr uint8_t kEscByte = 27;

}  // namespace

bool isRegularFile(int fd) {
  struct stat status {};
  return systemCalls.fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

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

// Writes everything out; errors on the console streams are ignored. A pipe or a terminal is
// waited for until a termination request, then left with what it did not take. A pipe takes
// at most PIPE_BUF bytes a write, which never waits once the pipe has room.
void LinuxPlatform::writeOut(Output& output) {
  size_t done = 0;
  while (output.fd >= 0 && done < output.bytes.size()) {
    if (output.mayWait && !waitWritable(output.fd, wakeReader_.get())) break;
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

void LinuxPlatform::Output::attach(int outputFd) {
  fd = outputFd;
  struct stat status {};
  if (fd < 0 || systemCalls.fstat(fd, &status) != 0) return;
  isPipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
  mayWait = isPipe || systemCalls.isatty(fd);
}

// Only when the bytes read ahead are used up is the output sent and the fd read: a pipe is
// waited for then, a file never is. A termination request is seen at every call, as when each
// byte was waited for.
DosResult<uint16_t> LinuxPlatform::readStandardInput(uint8_t* buffer, uint16_t count) {
  ReadAhead& input = standardInput_;
  if (gTerminationRequested) return {};
  if (input.position == input.filled && !gBreakRequested) {
    const DosStatus status = fillReadAhead();
    if (!status.done()) return {status};
  }
  if (gBreakRequested && count > 0) {
    gBreakRequested = 0;
    *buffer = kBreakByte;
    return {{}, 1};
  }
  const size_t taken = std::min<size_t>(count, input.filled - input.position);
  const uint8_t* from = input.bytes.data() + input.position;
  std::copy(from, from + taken, buffer);
  input.position += taken;
  return {{}, static_cast<uint16_t>(taken)};
}

DosStatus LinuxPlatform::fillReadAhead() {
  ReadAhead& input = standardInput_;
  input.filled = input.position = 0;
  flushOutput();
  if (!input.isFile && !waitReadable(inputFd_, -1)) return {};
  for (;;) {
    const ssize_t n = systemCalls.read(inputFd_, input.bytes.data(), input.bytes.size());
    if (n >= 0) {
      input.filled = static_cast<size_t>(n);
      if (lineMode_ && systemCalls.isatty(inputFd_)) takeTerminalLine();
      return {};
    }
    if (errno != EINTR && errno != EAGAIN) return errors_.failWithErrno(errno, inputFd_);
    if (!waitReadable(inputFd_, -1)) return {};
  }
}

// A line from the terminal ends with Enter as a carriage return, and the terminal has already
// echoed it on the screen: the line and the line end the program writes after it are left out
// of the output there. Escape sequences that keys put into the line, which the terminal's line
// editing passes on, are removed. Where the locale speaks UTF-8, a character is entered as its
// code page 437 byte, as in full-screen mode; one the PC cannot enter is refused with a beep.
void LinuxPlatform::takeTerminalLine() {
  ReadAhead& input = standardInput_;
  const std::string_view read(reinterpret_cast<const char*>(input.bytes.data()), input.filled);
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
  std::copy(line.begin(), line.end(), input.bytes.begin());
  input.filled = line.size();
}

void LinuxPlatform::giveBackUnreadInput() {
  ReadAhead& input = standardInput_;
  const auto unread = static_cast<off_t>(input.filled - input.position);
  if (input.isFile && unread > 0) systemCalls.lseek(inputFd_, -unread, SEEK_CUR);
  input.filled = input.position = 0;
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void LinuxPlatform::writeEachByte(Handle handle, std::span<const uint8_t> bytes) {
  if (handle != kStandardOutput || fdOf(handle) < 0) {
    Platform::writeEachByte(handle, bytes);
    return;
  }
  toStandardOutput({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void LinuxPlatform::directConsoleOutput(uint8_t character) {
  if (character == kBell) {
    standardOutput_.bytes.push_back(static_cast<char>(character));
    flushIfLarge();  // a beep leaves the cursor where it is
  } else {
    toStandardOutput({reinterpret_cast<const char*>(&character), 1});
  }
}

void LinuxPlatform::toStandardOutput(std::string_view bytes) {
  if (lineMode_) {
    // What the terminal has shown already is left out.
    const auto shown =
        static_cast<size_t>(std::ranges::mismatch(echoAwaited_, bytes).in2 - bytes.begin());
    echoAwaited_.erase(0, shown == bytes.size() ? shown : echoAwaited_.size());
    if (!bytes.empty()) lineOpen_ = bytes.back() != '\n';
    bytes.remove_prefix(shown);
  }
  standardOutput_.bytes += bytes;
  wroteToStandardOutput();
}

void LinuxPlatform::wroteToStandardOutput() {
  if (screen_ && screenOutput_.fd < 0) screen_->forgetCursor();
  flushIfLarge();
}

void LinuxPlatform::flushOutput() {
  if (screen_) screen_->placeCursor();
  writeOut(standardOutput_);
  writeOut(screenOutput_);
}

void LinuxPlatform::flushIfLarge() {
  if (standardOutput_.bytes.size() + screenOutput_.bytes.size() < kBurstLimit) return;
  writeOut(standardOutput_);
  writeOut(screenOutput_);
}

void LinuxPlatform::pause(int milliseconds) {
  flushOutput();
  timespec left{milliseconds / 1000, milliseconds % 1000 * 1000000L};
  retryOnInterrupt([&] { return systemCalls.nanosleep(&left, &left); });
}

}  // namespace platform
