// A simulated PC under DOS for tests: in-memory drive C: with directories, files and character
// devices, a chosen DOS version and memory size, standard input and output as consoles or
// redirected byte streams, a text screen model, scripted keys, and faults: any call of a kind can
// be made to fail with a chosen DOS error or critical error, at its k-th occurrence, once or from
// then on. Handles 0 and 1 are standard input and output; file handles are 5 to 19, the lowest
// free one first, as DOS gives them to a process.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos_handles.h"
#include "platform/platform.h"

namespace platform {

// The kinds of call a fault can be attached to, and that callCount counts.
enum class Call : uint8_t {
  openFile,
  createFile,
  closeFile,
  readFile,
  writeFile,
  deviceInformation,
  setRawMode,
  currentDirectory,
  readKey,
  count
};

// A call that a fault strikes has no effect and returns the fault's status. A fault on readKey
// stands for a termination request arriving during the wait: terminationRequest is set and the
// wait ends at once.
struct Fault {
  DosStatus status;            // refused or critical
  uint16_t extendedError = 0;  // what extendedError() reports after this fault; 0: DOS's own
                               // (the error code; 19 + the code for a critical error)
};

// Thrown when the program waits for a key or for standard input that the test never gave:
// a test that would hang fails instead.
struct FakeInputExhausted : std::runtime_error {
  FakeInputExhausted() : std::runtime_error("the program waits for input the test did not give") {}
};

// Thrown when a run makes more counted calls than callLimit: a run that would go on for ever
// fails instead.
struct FakeCallLimitReached : std::runtime_error {
  FakeCallLimitReached() : std::runtime_error("the program makes more calls than the limit") {}
};

// One counted call: its kind and the handle it was given, -1 for a call without one.
struct CallRecord {
  Call call;
  int handle;
};

class FakePlatform : public Platform {
 public:
  // --- Set-up -------------------------------------------------------------------------------
  DosMachine machine;        // what the tests' processes are given
  bool breakSetting = true;  // DOS's Ctrl-Break checking at start
  ScreenInformation screenAtStart{};
  std::string currentDirectoryOfC;  // "" for the root, else e.g. "WORK"
  uint32_t diskFree = UINT32_MAX;   // bytes the disk can still take
  int callLimit = INT32_MAX;        // counted calls a run may make

  // Files and directories on drive C:, by full path ("C:\WORK\CONFIG.QX"; "/" serves as "\",
  // case does not matter). Adding one adds the directories on its path; the current directory
  // of C: and the directories above it always exist. Drive C: is the only drive.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, const std::string& bytes, bool readOnly = false);
  // A character device under a name, as DOS keeps its devices in every directory: reading it
  // gives no byte, writing appends to its bytes until room bytes have been taken, after which
  // writes are short. It takes no disk space and a write of 0 bytes does not cut it.
  void addDevice(const std::string& path, size_t room = SIZE_MAX);
  bool hasFile(const std::string& path) const;
  std::string fileBytes(const std::string& path) const;  // of a file or of what a device got

  // Standard input: a console (keys come from the keyboard) or redirected bytes.
  void redirectInput(const std::string& bytes);
  // Standard output: the console (the screen) or redirected, collected in outputBytes.
  void redirectOutput();
  void typeKeys(const std::vector<Key>& keys);
  void typeText(const std::string& characters);  // one key a character, scan code 0
  // The typist pauses before the next key typed: while that key is the next one,
  // keyWaiting() reports no key for n tests, and flushTypeAhead() does not discard it or any
  // later key, since they have not been typed yet. readKey() waits through the pause.
  void pauseTyping(int tests);

  // The n-th call of a kind from now (1 = the next one) fails with fault; with persistent,
  // that call and every later one of the kind fail.
  void failCall(Call call, int n, Fault fault, bool persistent = false);

  // --- Observation ---------------------------------------------------------------------------
  std::string outputBytes;                   // everything that reached standard output, in order
  std::string errorBytes;                    // the messages written to standard error
  std::vector<std::vector<uint8_t>> screen;  // rows x columns of characters, [0][0] is row 1
  uint8_t cursorRow = 1, cursorColumn = 1;
  CursorShape cursorShape = CursorShape::original;
  bool ended = false;
  Outcome outcome = Outcome::success;  // as endProcess was told
  std::string cause;
  bool interruptsTakenOver = false;
  int beeps = 0;                    // character 7 through direct console output
  int diskResets = 0;               // resetDisk() calls
  int pausedMilliseconds = 0;       // asked of pause(), which returns at once
  std::vector<CallRecord> callLog;  // every counted call, in order
  int callCount(Call call) const;
  int openHandleCount();  // file handles open now (not 0 and 1)
  // The row as characters, trailing blanks kept. The screen exists once screenInformation()
  // has been called; a position outside it throws std::out_of_range.
  std::string screenRow(uint8_t row) const;
  bool terminationRequest = false;  // set by a test to simulate a termination signal

  // --- Platform ------------------------------------------------------------------------------
  void endProcess(Outcome endedAs, std::string_view causeOfFailure) override;
  void takeOverInterrupts() override;
  void restoreInterrupts() override;
  bool terminationRequested() override;
  DosResult<Handle> openFile(const std::string& path, Access access) override;
  DosResult<Handle> createFile(const std::string& path) override;
  DosResult<Handle> openHostFile(const std::string& hostPath) override;
  DosResult<std::string> checkOutputFile(const std::string& path) override;
  DosResult<std::vector<std::string>> listDirectory(const std::string& path) override;
  DosStatus closeFile(Handle handle) override;
  DosResult<uint16_t> readFile(Handle handle, std::span<uint8_t> into) override;
  DosResult<uint16_t> writeFile(Handle handle, std::span<const uint8_t> run) override;
  DosResult<DeviceInformation> deviceInformation(Handle handle) override;
  DosStatus setRawMode(Handle handle) override;
  DosResult<std::string> currentDirectory(uint8_t drive) override;
  uint16_t extendedError() override;
  void resetDisk() override;
  bool breakChecking() override;
  void setBreakChecking(bool on) override;
  void directConsoleOutput(uint8_t character) override;
  void flushTypeAhead() override;
  void pause(int milliseconds) override;
  ScreenInformation screenInformation() override;
  void writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) override;
  void scrollUp(uint8_t top, uint8_t bottom) override;
  void setCursorPosition(uint8_t row, uint8_t column) override;
  void setCursorShape(CursorShape shape) override;
  bool keyWaiting() override;
  Key readKey() override;

 private:
  struct File {
    std::string bytes;
    bool readOnly = false;
    bool isDevice = false;
    size_t room = 0;  // devices: bytes they still take
  };
  struct OpenFile {
    std::string path;
    bool readable = false;
    bool writable = false;  // a created file is open for both
    size_t position = 0;
  };
  struct PlannedFault {
    int remaining;  // calls of the kind still to pass before it strikes
    Fault fault;
    bool persistent;
  };
  // Counts and logs the call; the fault that strikes it, if any, after noting its extended
  // error.
  std::optional<Fault> faultFor(Call call, int handle = -1);
  DosStatus refuse(uint16_t code);  // notes code as the extended error
  bool isDirectory(const std::string& key) const;
  bool parentExists(const std::string& key) const;
  DosResult<Handle> openHandle(const std::string& key, bool readable, bool writable);
  DosResult<uint16_t> writeToFile(OpenFile& open, const uint8_t* bytes, uint16_t count);
  void checkPosition(uint8_t row, uint8_t column) const;

  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  HandleTable<OpenFile> handles_;
  bool inputIsConsole_ = true;
  bool outputIsConsole_ = true;
  std::string input_;
  size_t inputPosition_ = 0;
  struct TypedKey {
    Key key;
    int pause;  // keyWaiting() tests still to report no key before this one is typed
  };
  std::deque<TypedKey> keys_;
  int pauseBeforeNextKey_ = 0;
  std::vector<PlannedFault> faults_[static_cast<int>(Call::count)];
  int calls_[static_cast<int>(Call::count)] = {};
  ExtendedError extendedError_;
};

}  // namespace platform
