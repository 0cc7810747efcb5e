// LinuxPlatform's start and end, the process services, and the console services handed to the
// rooms that hold them.

#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/linux/linux_calls.h"

namespace platform {
namespace {

// Fds 0 to 2 are open whatever the run uses of them, so that no file of its own takes them.
int inputOf(Streams streams) {
  const int input = withStandardStreamsOpen();
  return streams != Streams::none ? input : -1;
}

// The terminal's side of a stream: none where the streams are plain.
int onTerminal(int fd, Streams streams) { return streams == Streams::console ? fd : -1; }

}  // namespace

// The program's own process: main has made it one that leaves no core file and whose memory no
// other process of the user may read, before it read anything.
LinuxPlatform::LinuxPlatform(Streams streams)
    : LinuxPlatform(inputOf(streams), streams != Streams::none ? STDOUT_FILENO : -1, ".", true,
                    streams) {}

LinuxPlatform::LinuxPlatform(int inputFd, int outputFd, const std::string& driveCDirectory,
                             bool notifiedOfChanges, Streams streams)
    : streams_(inputFd, outputFd, signals_, streams),
      terminal_(onTerminal(inputFd, streams), onTerminal(outputFd, streams), streams_.lineMode(),
                signals_),
      driveC_(driveCDirectory, notifiedOfChanges, handles_, errors_, signals_) {
  streams_.drainScreen(terminal_.screenOutput());
  LinuxDriveC::OpenFile stream;
  stream.fd = inputFd;
  if (inputFd >= 0) handles_.open(kStandardInput, stream);
  stream.fd = outputFd;
  if (outputFd >= 0) handles_.open(kStandardOutput, stream);
}

// The files still open are closed, a script's new file abandoned; the rooms then give the terminal,
// the input and the signals back as they go.
LinuxPlatform::~LinuxPlatform() {
  handles_.forEachFile([this](Handle, LinuxDriveC::OpenFile& file) { driveC_.abandon(file); });
  giveBack();
}

void LinuxPlatform::flush() {
  terminal_.placeCursor();
  streams_.flush();
}

bool LinuxPlatform::waitForFile(int fd) {
  flush();
  return terminal_.waitForFile(fd);
}

void LinuxPlatform::giveBack() {
  flush();
  terminal_.giveBack();
  streams_.endOpenLine();
  streams_.flush();
}

// The input and the terminal are given back once, here; then the cause of a failure goes to
// standard error, and a run that a termination request ended dies by its signal. Any other
// status reaches the host as the value main returns once the run has unwound to it.
void LinuxPlatform::endProcess(Outcome outcome, std::string_view cause) {
  streams_.giveBackUnreadInput();
  giveBack();
  if (outcome == Outcome::failure && !cause.empty()) {
    streams_.writeStandardError("velmora: " + std::string(cause) + "\n");
  }
  if (outcome == Outcome::terminated) signals_.endByTerminationSignal();
}

void LinuxPlatform::takeOverInterrupts() { signals_.takeOver(); }

void LinuxPlatform::restoreInterrupts() { signals_.restore(); }

bool LinuxPlatform::terminationRequested() { return signals_.terminationRequested(); }

// What was written is seen before the fd is read.
DosResult<uint16_t> LinuxPlatform::readStandardInput(uint8_t* buffer, uint16_t count) {
  if (streams_.readAheadUsedUp()) flush();
  const LinuxStandardStreams::Read read =
      streams_.read({buffer, count}, [this](int fd) { return terminal_.waitReadable(fd, -1); });
  if (read.error != 0) return {errors_.failWithErrno(read.error, fdOf(kStandardInput))};
  return {{}, read.count};
}

// Only standard input that is not the keyboard is read ahead.
std::span<const uint8_t> LinuxPlatform::readAhead(Handle handle) {
  if (handle != kStandardInput || terminal_.hasKeyboard() || fdOf(handle) < 0) return {};
  return streams_.readAhead();
}

void LinuxPlatform::takeReadAhead(Handle handle, size_t count) {
  expects(handle == kStandardInput);
  streams_.take(count);
}

void LinuxPlatform::toStandardOutput(std::string_view bytes) {
  streams_.write(bytes);
  terminal_.wroteToStandardOutput();
}

// Standard output only collects bytes, which cannot fail: the run joins it in one go.
void LinuxPlatform::writeEachByte(Handle handle, std::span<const uint8_t> bytes) {
  if (handle != kStandardOutput || fdOf(handle) < 0) {
    Platform::writeEachByte(handle, bytes);
    return;
  }
  toStandardOutput({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

bool LinuxPlatform::breakChecking() { return terminal_.breakChecking(); }

void LinuxPlatform::setBreakChecking(bool on) { terminal_.setBreakChecking(on); }

void LinuxPlatform::directConsoleOutput(uint8_t character) {
  if (character == kBell) {
    streams_.ringBell();
  } else {
    toStandardOutput({reinterpret_cast<const char*>(&character), 1});
  }
}

void LinuxPlatform::flushTypeAhead() { terminal_.flushTypeAhead(); }

void LinuxPlatform::pause(int milliseconds) {
  flush();
  timespec left{milliseconds / 1000, milliseconds % 1000 * 1000000L};
  retryOnInterrupt([&] { return systemCalls.nanosleep(&left, &left); });
}

// The terminal writes its requests after what standard output holds.
ScreenInformation LinuxPlatform::screenInformation() {
  flush();
  return terminal_.screenInformation();
}

void LinuxPlatform::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  terminal_.writeCells(row, column, characters);
  streams_.flushIfLarge();
}

void LinuxPlatform::scrollUp(uint8_t top, uint8_t bottom) { terminal_.scrollUp(top, bottom); }

void LinuxPlatform::setCursorPosition(uint8_t row, uint8_t column) {
  terminal_.setCursorPosition(row, column);
}

void LinuxPlatform::setCursorShape(CursorShape shape) { terminal_.setCursorShape(shape); }

bool LinuxPlatform::keyWaiting() {
  if (terminal_.keyWaiting()) return true;
  flush();
  return false;
}

Key LinuxPlatform::readKey() {
  flush();
  return terminal_.readKey();
}

std::optional<ScreenChange> LinuxPlatform::waitForKey() {
  flush();
  return terminal_.waitForKey();
}

}  // namespace platform
