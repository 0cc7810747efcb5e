// LinuxStandardStreams: the read-ahead, the output buffers and line mode.

#include "platform/linux/linux_standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"
#include "platform/linux/linux_output.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_tty.h"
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

LinuxStandardStreams::LinuxStandardStreams(int inputFd, int outputFd, LinuxSignals& signals,
                                           Streams streams)
    : signals_(signals),
      inputFd_(inputFd),
      outputFd_(outputFd),
      lineMode_(streams == Streams::console && terminalType() == "dumb" &&
                (systemCalls.isatty(inputFd) || systemCalls.isatty(outputFd))) {
  standardOutput_.attach(outputFd);
  input_.isFile = isRegularFile(inputFd);
  signals.setInterruptIsBreak(lineMode_);
  if (lineMode_) utf8_ = localeIsUtf8();
}

LinuxStandardStreams::~LinuxStandardStreams() { giveBackUnreadInput(); }

// A termination request is seen at every call, as when each byte was waited for.
LinuxStandardStreams::Read LinuxStandardStreams::read(std::span<uint8_t> into, const Wait& wait) {
  expects(into.size() <= 0xFFFF);
  if (signals_.terminationRequested()) return {};
  if (input_.position == input_.filled && !signals_.breakRequested()) {
    if (const int error = fillReadAhead(wait); error != 0) return {0, error};
  }
  if (!into.empty() && signals_.takeBreak()) {
    into[0] = kBreakByte;
    return {1};
  }
  const size_t taken = std::min(into.size(), input_.filled - input_.position);
  std::copy_n(input_.bytes.begin() + static_cast<ptrdiff_t>(input_.position), taken, into.begin());
  input_.position += taken;
  return {static_cast<uint16_t>(taken)};
}

std::span<const uint8_t> LinuxStandardStreams::readAhead() const {
  if (signals_.terminationRequested() || signals_.breakRequested()) return {};
  return std::span(input_.bytes).subspan(input_.position, input_.filled - input_.position);
}

void LinuxStandardStreams::take(size_t count) {
  expects(count <= input_.filled - input_.position);
  input_.position += count;
}

// A pipe is waited for, a file never is.
int LinuxStandardStreams::fillReadAhead(const Wait& wait) {
  input_.filled = input_.position = 0;
  if (!input_.isFile && !wait(inputFd_)) return 0;
  for (;;) {
    const ssize_t n = systemCalls.read(inputFd_, input_.bytes.data(), input_.bytes.size());
    if (n >= 0) {
      input_.filled = static_cast<size_t>(n);
      if (lineMode_ && systemCalls.isatty(inputFd_)) takeTerminalLine();
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) return errno;
    if (!wait(inputFd_)) return 0;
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
  takeScreenBytes();
  standardOutput_.bytes += bytes;
  flushIfLarge();
}

void LinuxStandardStreams::ringBell() {
  takeScreenBytes();
  standardOutput_.bytes.push_back(static_cast<char>(kBell));
  flushIfLarge();
}

void LinuxStandardStreams::takeScreenBytes() {
  if (screen_ == nullptr || screen_->fd != standardOutput_.fd) return;
  standardOutput_.bytes += screen_->bytes;
  screen_->bytes.clear();
}

void LinuxStandardStreams::flush() {
  takeScreenBytes();
  standardOutput_.writeOut(signals_);
  if (screen_ != nullptr) screen_->writeOut(signals_);
}

void LinuxStandardStreams::flushIfLarge() {
  const size_t screenBytes = screen_ != nullptr ? screen_->bytes.size() : 0;
  if (standardOutput_.bytes.size() + screenBytes >= kBurstLimit) flush();
}

void LinuxStandardStreams::endOpenLine() {
  if (lineOpen_ && systemCalls.isatty(outputFd_)) standardOutput_.bytes += "\r\n";
  lineOpen_ = false;
}

void writeMessage(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void LinuxStandardStreams::writeStandardError(std::string_view bytes) {
  LinuxOutput diagnostics;
  diagnostics.attach(STDERR_FILENO);
  diagnostics.bytes = bytes;
  diagnostics.writeOut(signals_);
}

}  // namespace platform
