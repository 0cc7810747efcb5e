// For the tests of the Linux rooms: a pseudo-terminal, whose device is the program's side while
// the test plays the terminal on the other, and the rooms of a console.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_standard_streams.h"
#include "platform/linux/linux_terminal.h"

namespace velmora_test {

// Everything written on a pseudo-terminal's device so far, read on its other side. The kernel
// passes output across later, and later still on a loaded machine; a mark written on the device
// after it comes out last, so the reading ends when the mark arrives, never on a pause.
inline std::string everythingWritten(int master, int device) {
  static const std::string kMark = "\x1b[end-of-test-output]";
  if (write(device, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) {
    ADD_FAILURE() << "no mark written";
    return {};
  }
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bytes.find(kMark) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{master, POLLIN, 0};
    if (poll(&readable, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  const size_t mark = bytes.find(kMark);
  if (mark == std::string::npos) ADD_FAILURE() << "the output did not come through";
  return bytes.substr(0, mark);
}

// The three rooms of a console on the given streams, made, joined and given back as the platform
// does.
struct ConsoleRooms {
  ConsoleRooms(int inputFd, int outputFd)
      : streams(inputFd, outputFd, signals),
        terminal(inputFd, outputFd, streams.lineMode(), signals) {
    streams.drainScreen(terminal.screenOutput());
  }
  ~ConsoleRooms() {
    flush();
    terminal.giveBack();
    streams.flush();
  }
  ConsoleRooms(const ConsoleRooms&) = delete;
  ConsoleRooms& operator=(const ConsoleRooms&) = delete;
  void flush() {
    terminal.placeCursor();
    streams.flush();
  }
  // A wait for standard input as the platform makes it.
  platform::LinuxStandardStreams::Wait waitForInput() {
    return [this](int fd) { return terminal.waitReadable(fd, -1); };
  }
  platform::LinuxSignals signals;
  platform::LinuxStandardStreams streams;
  platform::LinuxTerminal terminal;
};

class PseudoTerminal {
 public:
  PseudoTerminal(unsigned short columns = 80, unsigned short rows = 25) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (openpty(&master_, &device_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "no pty";
  }
  ~PseudoTerminal() {
    close(device_);
    close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int device() const { return device_; }

  termios modes() const {
    termios modes{};
    if (tcgetattr(device_, &modes) != 0) ADD_FAILURE() << "no modes";
    return modes;
  }
  // Keys typed on the terminal.
  void type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "no keys typed";
  }
  // What the terminal has received so far.
  std::string received() const { return everythingWritten(master_, device_); }
  // Plays the terminal: once the cursor position is asked for, answers with these bytes; what
  // the program wrote up to the request goes to requested.
  std::thread answerCursorRequest(const std::string& answer,
                                  std::string* requested = nullptr) const {
    return std::thread([this, answer, requested] {
      std::string seen;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (seen.find("\x1b[6n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        pollfd readable{master_, POLLIN, 0};
        if (poll(&readable, 1, 50) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) seen.append(chunk, static_cast<size_t>(n));
      }
      if (requested != nullptr) *requested = seen;
      if (write(master_, answer.data(), answer.size()) < 0) ADD_FAILURE() << "no answer sent";
    });
  }

 private:
  int master_ = -1;
  int device_ = -1;
};

}  // namespace velmora_test
