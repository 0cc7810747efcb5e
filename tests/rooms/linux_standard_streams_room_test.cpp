// LinuxStandardStreams on its own, on pipes, regular files and a dumb terminal: the read-ahead
// handed out and given back to a file, the output gathered until it is flushed or grows large, a
// failed read's errno, and line mode's echo left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/conventions.h"
#include "platform/linux/linux_signals.h"
#include "platform/linux/linux_standard_streams.h"
#include "platform/linux/linux_terminal.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_files.h"

namespace platform {
namespace {

using velmora_test::ConsoleRooms;
using velmora_test::PseudoTerminal;
using velmora_test::TemporaryDirectory;

// What waits in a pipe, taken without waiting.
std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (pollfd readable{fd, POLLIN, 0}; poll(&readable, 1, 0) > 0;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

std::string taken(ConsoleRooms& console, size_t count) {
  std::vector<uint8_t> into(count);
  const LinuxStandardStreams::Read read = console.streams.read(into, console.waitForInput());
  EXPECT_EQ(read.error, 0);
  return {into.begin(), into.begin() + read.count};
}

// A file of two answers, open for reading.
int openedAnswers(const TemporaryDirectory& directory) {
  const auto path = directory.path() / "answers";
  velmora_test::writeFile(path, "first\nsecond\n");
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A file of answers is read a block at a time; whatever the program did not take is given back
// when the streams go, so that whoever reads the file next goes on from there.
TEST(LinuxStandardStreamsRoomTest, ReadAheadIsGivenBackToAFile) {
  TemporaryDirectory directory;
  const int fd = openedAnswers(directory);
  ASSERT_GE(fd, 0);
  {
    ConsoleRooms console(fd, -1);
    EXPECT_EQ(taken(console, 6), "first\n");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 13);  // read ahead
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 6);
  close(fd);
}

// The bytes read ahead are handed out to be taken without a read each: what is taken of them is
// not given back, and the next read goes on after it. None are handed out while a termination
// request waits for a read to see it.
TEST(LinuxStandardStreamsRoomTest, BytesReadAheadAreTakenWithoutARead) {
  TemporaryDirectory directory;
  const int fd = openedAnswers(directory);
  ASSERT_GE(fd, 0);
  {
    ConsoleRooms console(fd, -1);
    EXPECT_TRUE(console.streams.readAhead().empty());  // nothing read yet
    EXPECT_EQ(taken(console, 1), "f");
    const std::span<const uint8_t> held = console.streams.readAhead();
    EXPECT_EQ(std::string(held.begin(), held.end()), "irst\nsecond\n");
    console.streams.take(7);
    EXPECT_EQ(taken(console, 2), "co");
    console.signals.requestTermination(0);
    EXPECT_TRUE(console.streams.readAhead().empty());
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  close(fd);
}

// Output is gathered until a flush, or until a burst reaches the limit; the bell goes the same
// way.
TEST(LinuxStandardStreamsRoomTest, OutputIsGatheredUntilFlushedOrLarge) {
  int output[2];
  ASSERT_EQ(pipe2(output, O_NONBLOCK | O_CLOEXEC), 0);
  fcntl(output[1], F_SETPIPE_SZ, 1 << 20);
  {
    ConsoleRooms console(-1, output[1]);
    console.streams.write("gathered");
    console.streams.ringBell();
    EXPECT_EQ(drain(output[0]), "");
    console.streams.flush();
    EXPECT_EQ(drain(output[0]), "gathered\a");
    const std::string burst(kBurstLimit - 1, 'b');
    console.streams.write(burst);
    EXPECT_EQ(drain(output[0]), "");
    console.streams.write("!");
    EXPECT_EQ(drain(output[0]), burst + "!");
  }
  close(output[0]);
  close(output[1]);
}

// A pipe on standard input is read as its bytes come; a read that fails gives its errno for the
// platform to report.
TEST(LinuxStandardStreamsRoomTest, APipeIsReadAsItComesAndAFailedReadGivesItsErrno) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  {
    ConsoleRooms console(input[0], -1);
    ASSERT_EQ(write(input[1], "typed", 5), 5);
    EXPECT_EQ(taken(console, 16), "typed");
  }
  close(input[0]);
  close(input[1]);
  TemporaryDirectory directory;
  const auto path = directory.path() / "answers";
  velmora_test::writeFile(path, "x");
  const int writeOnly = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  {
    ConsoleRooms console(writeOnly, -1);
    std::vector<uint8_t> into(4);
    EXPECT_EQ(console.streams.read(into, console.waitForInput()).error, EBADF);
  }
  close(writeOnly);
}

// On a dumb terminal the line read arrives with Enter as a carriage return, and the echo the
// terminal showed of it is left out of the output that repeats it. Plain streams (the CSV mode's)
// take the terminal's bytes as they come, and leave Ctrl-C a termination request.
TEST(LinuxStandardStreamsRoomTest, LineModeLeavesOutTheEchoOfTheLineRead) {
  const char* term = std::getenv("TERM");
  const std::string termAtStart = term != nullptr ? term : "";
  setenv("TERM", "dumb", 1);
  {
    PseudoTerminal pty;
    ConsoleRooms console(pty.device(), pty.device());
    EXPECT_TRUE(console.streams.lineMode());
    EXPECT_FALSE(console.terminal.hasKeyboard());
    pty.type("yes\r");
    EXPECT_EQ(taken(console, 16), "yes\r");
    EXPECT_EQ(pty.received(), "yes\r\n");  // the terminal's own echo
    console.streams.write("yes\r\nnext");
    console.streams.flush();
    EXPECT_EQ(pty.received(), "next");
  }
  {
    PseudoTerminal pty;
    platform::LinuxSignals signals;
    platform::LinuxStandardStreams plain(pty.device(), pty.device(), signals,
                                         platform::Streams::plain);
    EXPECT_FALSE(plain.lineMode());
    pty.type("13,19\r");
    std::vector<uint8_t> into(16);
    const platform::LinuxStandardStreams::Read read = plain.read(into, [](int) { return true; });
    EXPECT_EQ(std::string(into.begin(), into.begin() + read.count), "13,19\n");
  }
  if (term != nullptr) {
    setenv("TERM", termAtStart.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

}  // namespace
}  // namespace platform
