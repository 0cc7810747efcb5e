// The standard streams on their own, under Wine, on a pipe and on files: the read-ahead and what
// it gives back, the output buffer and when it goes out, the end of a read by a termination
// request, and standard error.
#include <gtest/gtest.h>

#include <string>

#include "platform/conventions.h"
#include "platform/windows/windows_standard_streams.h"
#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using velmora_test::fileContents;

// A handle of the test as one of the process's standard handles while the object lives.
class StandardHandle {
 public:
  StandardHandle(DWORD which, HANDLE handle) : which_(which), before_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
  }
  ~StandardHandle() { SetStdHandle(which_, before_); }
  StandardHandle(const StandardHandle&) = delete;
  StandardHandle& operator=(const StandardHandle&) = delete;

 private:
  DWORD which_;
  HANDLE before_;
};

class WindowsStandardStreamsRoomTest : public ::testing::Test {
 protected:
  HANDLE makeFile(const std::string& name, const std::string& bytes) {
    const HANDLE file =
        CreateFileW((directory_.path() / name).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return file;
  }
  std::string contents(const std::string& name) const {
    return fileContents(directory_.path() / name);
  }

  velmora_test::CurrentTemporaryDirectory directory_;
  WindowsSignals signals_{false};
};

// Standard input that is a file is read a block at a time and given out as asked; at the end the
// file goes back to the first byte the program did not take.
TEST_F(WindowsStandardStreamsRoomTest, AFileOnStandardInputGetsBackWhatWasNotTaken) {
  const HANDLE input = makeFile("answers", "13\r4\r20\r");
  {
    const StandardHandle standardInput(STD_INPUT_HANDLE, input);
    WindowsStandardStreams streams(Streams::console);
    ASSERT_NE(streams.find(kStandardInput), nullptr);
    EXPECT_EQ(streams.find(kStandardInput)->kind, OpenHandle::Kind::file);
    uint8_t bytes[3] = {};
    const HostTransfer read = streams.read(bytes, signals_);
    EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::string(bytes, bytes + read.count), "13\r");
  }
  EXPECT_EQ(SetFilePointer(input, 0, nullptr, FILE_CURRENT), 3U);
  CloseHandle(input);
}

// The end of a pipe is the end of the input, not an error.
TEST_F(WindowsStandardStreamsRoomTest, APipeOnStandardInputEndsWithItsWriter) {
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
  DWORD written = 0;
  WriteFile(writing, "13\r", 3, &written, nullptr);
  CloseHandle(writing);
  const StandardHandle standardInput(STD_INPUT_HANDLE, reading);
  WindowsStandardStreams streams(Streams::console);
  EXPECT_EQ(streams.find(kStandardInput)->kind, OpenHandle::Kind::pipe);
  uint8_t bytes[8] = {};
  EXPECT_EQ(streams.read(bytes, signals_).count, 3);
  const HostTransfer end = streams.read(bytes, signals_);
  EXPECT_EQ(end.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(end.count, 0);
  CloseHandle(reading);
}

// A termination request that came before the read ends it with no bytes, and leaves the pipe's.
TEST_F(WindowsStandardStreamsRoomTest, ATerminationRequestEndsAReadWithNoBytes) {
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
  DWORD written = 0;
  WriteFile(writing, "13\r", 3, &written, nullptr);
  const StandardHandle standardInput(STD_INPUT_HANDLE, reading);
  WindowsStandardStreams streams(Streams::console);
  signals_.requestTermination();
  uint8_t bytes[8] = {};
  const HostTransfer read = streams.read(bytes, signals_);
  EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(read.count, 0);
  DWORD waiting = 0;
  PeekNamedPipe(reading, nullptr, 0, nullptr, &waiting, nullptr);
  EXPECT_EQ(waiting, 3U);
  CloseHandle(writing);
  CloseHandle(reading);
}

// Standard output gathers what is written: it goes out before a read of standard input, at the
// burst limit, on a close and at the end; a character alone waits too where it is no console.
TEST_F(WindowsStandardStreamsRoomTest, StandardOutputGoesOutBeforeAReadAndInBursts) {
  const HANDLE output = makeFile("output", "");
  const HANDLE input = makeFile("answers", "13\r");
  const StandardHandle standardOutput(STD_OUTPUT_HANDLE, output);
  const StandardHandle standardInput(STD_INPUT_HANDLE, input);
  {
    WindowsStandardStreams streams(Streams::console);
    streams.write(bytesOf("Enter net number: "));
    streams.writeCharacter(kBell);
    EXPECT_EQ(contents("output"), "");
    uint8_t bytes[3] = {};
    EXPECT_EQ(streams.read(bytes, signals_).count, 3);
    EXPECT_EQ(contents("output"), "Enter net number: \a");

    const std::string burst(kBurstLimit, 'x');
    streams.write(bytesOf(burst.substr(1)));
    EXPECT_EQ(contents("output").size(), 19U);
    streams.write(bytesOf("x"));
    EXPECT_EQ(contents("output").size(), 19U + kBurstLimit);

    streams.write(bytesOf("Done!"));
    streams.close(kStandardOutput);
    EXPECT_EQ(streams.find(kStandardOutput), nullptr);
    EXPECT_TRUE(contents("output").ends_with("Done!"));
    streams.write(bytesOf("lost"));  // closed, the output goes nowhere
  }
  EXPECT_TRUE(contents("output").ends_with("Done!"));
  CloseHandle(output);
  CloseHandle(input);
}

TEST_F(WindowsStandardStreamsRoomTest, WithoutStreamsNoStandardHandleIsOpen) {
  const HANDLE input = makeFile("answers", "13\r");
  const StandardHandle standardInput(STD_INPUT_HANDLE, input);
  WindowsStandardStreams streams(Streams::none);
  EXPECT_EQ(streams.find(kStandardInput), nullptr);
  EXPECT_EQ(streams.find(kStandardOutput), nullptr);
  EXPECT_FALSE(streams.isConsole(kStandardInput));
  CloseHandle(input);
}

}  // namespace
}  // namespace platform
