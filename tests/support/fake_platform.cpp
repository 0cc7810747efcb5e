/*
 * Answers Platform calls from maps, strings and a key queue in memory, so a test can arrange a
 * state, run the program and read back what it did. Paths become keys through keyOf, and files_
 * and directories_ are searched by key; an open handle holds a key and a position, not the bytes,
 * so two handles on one file see each other's changes. Counted calls first pass through faultFor,
 * which logs them and may make them fail before they touch files, handles or streams. Refusals go
 * through refuse, so that the extended error is noted as well. The screen is created by the first
 * screenInformation(), and writing cells or scrolling before that throws.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "platform/contract.h"
#include "platform/conventions.h"

namespace platform {
namespace {

constexpr uint16_t kInvalidFunction = 1;  // device settings asked of a file
constexpr std::string_view kRoot = "C:\\";

// The key a path is kept under: upper case, "\" for "/", no trailing separator but the root's.
std::string keyOf(std::string_view path) {
  // For example, "c:/work/" is folded to "C:\WORK\" and then loses its last separator; "C:\" keeps
  // its own, because trimming stops at the length of the root.
  std::string key;
  for (char c : path) {
    if (c == '/') c = '\\';
    key += foldToUpper(c);
  }
  while (key.size() > kRoot.size() && key.back() == '\\') key.pop_back();
  return key;
}

// The directory that holds a path; empty for the root and for a path off drive C:.
std::string parentOf(const std::string& key) {
  if (!key.starts_with(kRoot) || key.size() == kRoot.size()) return {};
  // In "C:\CONFIG.QX" the last separator is at index 2, inside the root, so the parent is the root
  // with its separator; in "C:\WORK\A" it is at 7 and the parent is "C:\WORK".
  const size_t separator = key.rfind('\\');
  return separator < kRoot.size() ? std::string(kRoot) : key.substr(0, separator);
}

int index(Call call) { return static_cast<int>(call); }

}  // namespace

// --- Set-up -------------------------------------------------------------------------------------

void FakePlatform::addDirectory(const std::string& path) {
  // Climbs from the path to the root and stores each directory on the way. The root itself is not
  // stored, since isDirectory knows it; an empty path stores nothing.
  for (std::string key = keyOf(path); !key.empty() && key != kRoot; key = parentOf(key)) {
    directories_.insert(key);
  }
}

void FakePlatform::addFile(const std::string& path, const std::string& bytes, bool readOnly) {
  const std::string key = keyOf(path);
  addDirectory(parentOf(key));
  // Replaces a file already kept under this key, its read-only mark included. diskFree is left as
  // it is.
  files_[key] = File{bytes, readOnly};
}

void FakePlatform::addDevice(const std::string& path, size_t room) {
  const std::string key = keyOf(path);
  addDirectory(parentOf(key));
  files_[key] = File{{}, false, true, room};
}

bool FakePlatform::hasFile(const std::string& path) const { return files_.contains(keyOf(path)); }

std::string FakePlatform::fileBytes(const std::string& path) const {
  const auto file = files_.find(keyOf(path));
  return file == files_.end() ? std::string() : file->second.bytes;
}

void FakePlatform::redirectInput(const std::string& bytes) {
  inputIsConsole_ = false;
  input_ = bytes;
  // New input is read from its start, even if earlier redirected input was partly consumed.
  inputPosition_ = 0;
}

void FakePlatform::redirectOutput() { outputIsConsole_ = false; }

void FakePlatform::typeKeys(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    // The pending pause goes to the first key only and is then cleared, so the rest of the keys
    // follow without a wait.
    keys_.push_back({key, pauseBeforeNextKey_});
    pauseBeforeNextKey_ = 0;
  }
}

void FakePlatform::typeText(const std::string& characters) {
  for (char c : characters) typeKeys({Key{static_cast<uint8_t>(c), 0}});
}

// Pauses add up until a key is typed: pauseTyping(2) and pauseTyping(3) make the next key wait for
// 5 tests.
void FakePlatform::pauseTyping(int tests) { pauseBeforeNextKey_ += tests; }

void FakePlatform::failCall(Call call, int n, Fault fault, bool persistent) {
  // Stored as the number of calls to let pass: n = 3 gives 2, so two calls succeed and the third
  // fails.
  faults_[index(call)].push_back({n - 1, fault, persistent});
}

// --- Observation --------------------------------------------------------------------------------

int FakePlatform::callCount(Call call) const { return calls_[index(call)]; }

int FakePlatform::openHandleCount() {
  int count = 0;
  handles_.forEachFile([&](Handle, const OpenFile&) { ++count; });
  return count;
}

std::string FakePlatform::screenRow(uint8_t row) const {
  checkPosition(row, 1);
  const auto& cells = screen[row - 1];
  return std::string(cells.begin(), cells.end());
}

// --- Faults -------------------------------------------------------------------------------------

std::optional<Fault> FakePlatform::faultFor(Call call, int handle) {
  ++calls_[index(call)];
  // The limit is tested before the call is logged, so callLog never grows past callLimit; the call
  // that throws is still in callCount.
  if (static_cast<int>(callLog.size()) >= callLimit) throw FakeCallLimitReached();
  callLog.push_back({call, handle});
  auto& planned = faults_[index(call)];
  std::optional<Fault> striking;
  // Every planned fault is visited on each call, even after one has struck, so that each counts
  // down from its own failCall. Only the first one due strikes; another that is due stays at 0 and
  // waits. Two faults planned with n = 1 therefore strike the next call and the one after it. A
  // persistent fault stays in the list at 0 and strikes again each time.
  for (auto fault = planned.begin(); fault != planned.end();) {
    if (fault->remaining > 0) {
      --fault->remaining;
    } else if (!striking) {
      striking = fault->fault;
      if (!fault->persistent) {
        fault = planned.erase(fault);
        continue;
      }
    }
    ++fault;
  }
  if (striking) static_cast<void>(extendedError_.report(striking->status, striking->extendedError));
  return striking;
}

DosStatus FakePlatform::refuse(uint16_t code) { return extendedError_.refuse(code); }

// --- Drive C: -----------------------------------------------------------------------------------

bool FakePlatform::isDirectory(const std::string& key) const {
  if (key == kRoot || directories_.contains(key)) return true;
  // The current directory and every directory above it exist.
  const std::string current = keyOf(std::string(kRoot) + currentDirectoryOfC);
  // The added separator makes only whole names match: with C:\WORK current, "C:\WORK" and the root
  // exist, but "C:\WO" does not. The current directory is looked up anew on each query, so a test
  // may change it at any moment.
  return current == key || current.starts_with(key + '\\');
}

bool FakePlatform::parentExists(const std::string& key) const {
  const std::string parent = parentOf(key);
  return !parent.empty() && isDirectory(parent);
}

DosResult<Handle> FakePlatform::openHandle(const std::string& key, bool readable, bool writable) {
  // Callers check the path first, so a handle is taken only for a file that exists or that
  // createFile is about to add.
  const std::optional<Handle> handle = handles_.freeHandle();
  if (!handle) return {refuse(kTooManyOpenFiles)};
  handles_.open(*handle, OpenFile{key, readable, writable});
  return {{}, *handle};
}

DosResult<Handle> FakePlatform::openFile(const std::string& path, Access access) {
  if (const auto fault = faultFor(Call::openFile)) return {fault->status};
  const std::string key = keyOf(path);
  // The order of the checks decides which error is given: a directory is denied access, a missing
  // parent gives path not found, and only then is a missing file reported. Opening for writing
  // neither creates nor empties a file; it starts at position 0.
  if (isDirectory(key)) return {refuse(kAccessDenied)};
  if (!parentExists(key)) return {refuse(kPathNotFound)};
  const auto file = files_.find(key);
  if (file == files_.end()) return {refuse(kFileNotFound)};
  if (access == Access::write && file->second.readOnly) return {refuse(kAccessDenied)};
  return openHandle(key, access == Access::read, access == Access::write);
}

// The fake's host paths are its DOS paths.
DosResult<Handle> FakePlatform::openHostFile(const std::string& hostPath) {
  return openFile(hostPath, Access::read);
}

// Only asks what createFile would meet: nothing is created or opened, no handle is needed, and the
// call is neither counted nor open to faults. An empty name means the file does not exist yet;
// otherwise the name comes back as the caller spelled it, so "c:/work/out.txt" gives "out.txt".
DosResult<std::string> FakePlatform::checkOutputFile(const std::string& path) {
  const std::string key = keyOf(path);
  if (isDirectory(key)) return {refuse(kAccessDenied)};
  if (!parentExists(key)) return {refuse(kPathNotFound)};
  const auto file = files_.find(key);
  if (file != files_.end() && file->second.readOnly) return {refuse(kAccessDenied)};
  if (file == files_.end()) return {{}, ""};
  return {{}, path.substr(path.find_last_of("\\/") + 1)};
}

DosResult<std::vector<std::string>> FakePlatform::listDirectory(const std::string& path) {
  const std::string key = keyOf(path);
  if (!isDirectory(key)) return {refuse(kPathNotFound)};
  std::vector<std::string> names;
  const auto addChild = [&](const std::string& entry) {
    // Only direct children match: for "C:\WORK", the entry "C:\WORK\SUB\A" has the parent
    // "C:\WORK\SUB" and is left out.
    if (parentOf(entry) == key) names.push_back(entry.substr(entry.rfind('\\') + 1));
  };
  for (const auto& [entry, file] : files_) addChild(entry);
  for (const std::string& entry : directories_) addChild(entry);
  return {{}, dosListing(std::move(names))};
}

DosResult<Handle> FakePlatform::createFile(const std::string& path) {
  if (const auto fault = faultFor(Call::createFile)) return {fault->status};
  const std::string key = keyOf(path);
  if (isDirectory(key)) return {refuse(kAccessDenied)};
  if (!parentExists(key)) return {refuse(kPathNotFound)};
  const auto existing = files_.find(key);
  if (existing != files_.end() && existing->second.readOnly) return {refuse(kAccessDenied)};
  // The handle is taken before the file is touched, so when none is free an existing file keeps
  // its bytes and a new one is not added.
  auto opened = openHandle(key, true, true);
  if (!opened.status.done()) return opened;
  // Adds an empty file if there is none under the key. A device keeps what it has received.
  File& file = files_[key];
  if (!file.isDevice) {
    // The old contents are given back to the disk. The sum is made in 64 bits and capped, because
    // diskFree starts at the largest 32-bit value and would otherwise wrap to a small one.
    diskFree = static_cast<uint32_t>(
        std::min<uint64_t>(UINT32_MAX, uint64_t{diskFree} + file.bytes.size()));
    file.bytes.clear();
  }
  return opened;
}

DosStatus FakePlatform::closeFile(Handle handle) {
  // A struck close leaves the handle open, so openHandleCount() still counts it.
  if (const auto fault = faultFor(Call::closeFile, handle)) return fault->status;
  if (handle == kStandardOutput) return {};  // the process keeps its standard streams
  if (!handles_.close(handle)) return refuse(kInvalidHandle);
  return {};
}

DosResult<uint16_t> FakePlatform::readFile(Handle handle, std::span<uint8_t> into) {
  uint8_t* const buffer = into.data();
  // The count is returned in 16 bits, so a longer buffer could not be reported correctly.
  expects(into.size() <= 0xFFFF);
  const auto count = static_cast<uint16_t>(into.size());
  if (const auto fault = faultFor(Call::readFile, handle)) return {fault->status};
  if (handle == kStandardInput) {
    if (inputIsConsole_) {
      // The console gives the typed characters; a termination request ends the wait.
      uint16_t read = 0;
      // Waits for the first key only, then takes what is already typed. With "a" and "b" typed,
      // then a pause of 1 and "c", a read of 10 bytes returns 2: the test for "c" uses up the
      // pause, and the next read returns "c".
      while (read < count && (read == 0 || keyWaiting())) {
        const Key key = readKey();
        // The key returned on termination is empty and must not reach the buffer; characters read
        // before it are still returned.
        if (terminationRequest) break;
        buffer[read++] = key.character;
      }
      return {{}, read};
    }
    const auto read =
        static_cast<uint16_t>(std::min<size_t>(count, input_.size() - inputPosition_));
    std::copy_n(input_.data() + inputPosition_, read, buffer);
    // The position never passes the end of input_, so the subtraction above cannot wrap; at the
    // end the read completes with 0 bytes.
    inputPosition_ += read;
    return {{}, read};
  }
  OpenFile* const open = handles_.find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  if (!open->readable) return {refuse(kAccessDenied)};
  // The lookup finds the file because entries are never removed from files_ while handles refer to
  // them.
  const File& file = files_.at(open->path);
  if (file.isDevice) return {{}, 0};
  const std::string& bytes = file.bytes;
  // Another handle may have cut the file below this position; without the clamp the subtraction on
  // the next line would wrap.
  const size_t position = std::min(open->position, bytes.size());
  const auto read = static_cast<uint16_t>(std::min<size_t>(count, bytes.size() - position));
  std::copy_n(bytes.data() + position, read, buffer);
  open->position = position + read;
  return {{}, read};
}

DosResult<uint16_t> FakePlatform::writeFile(Handle handle, std::span<const uint8_t> run) {
  const uint8_t* const bytes = run.data();
  expects(run.size() <= 0xFFFF);
  const auto count = static_cast<uint16_t>(run.size());
  if (const auto fault = faultFor(Call::writeFile, handle)) return {fault->status};
  // The standard streams are not in handles_, so they are served before the lookup. Output is
  // collected the same way for a console as for a redirected stream, and the screen model is not
  // changed.
  if (handle == kStandardOutput || handle == kStandardError) {
    (handle == kStandardOutput ? outputBytes : errorBytes)
        .append(reinterpret_cast<const char*>(bytes), count);
    return {{}, count};
  }
  OpenFile* const open = handles_.find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  if (!open->writable) return {refuse(kAccessDenied)};
  return writeToFile(*open, bytes, count);
}

// Bytes past the end take disk space and are short when the disk fills; overwritten bytes take
// none. A count of 0 sets the file's end at the position, giving back the space beyond it.
DosResult<uint16_t> FakePlatform::writeToFile(OpenFile& open, const uint8_t* bytes,
                                              uint16_t count) {
  File& file = files_.at(open.path);
  // Comes before the test for a count of 0, so a device is never resized. A device has no position
  // to advance; a full one takes 0 bytes and the call still completes.
  if (file.isDevice) {
    const auto taken = static_cast<uint16_t>(std::min<size_t>(count, file.room));
    file.bytes.append(reinterpret_cast<const char*>(bytes), taken);
    file.room -= taken;
    return {{}, taken};
  }
  const size_t size = file.bytes.size();
  if (count == 0) {
    // With 10 bytes in the file, the position at 4 and 100 bytes free, 6 bytes return to the disk:
    // 106 are free and 4 remain. A position beyond the end, possible after a cut through another
    // handle, lengthens the file with zero bytes instead.
    if (open.position < size) {
      diskFree = static_cast<uint32_t>(
          std::min<uint64_t>(UINT32_MAX, uint64_t{diskFree} + (size - open.position)));
    } else {
      diskFree -= static_cast<uint32_t>(std::min<size_t>(diskFree, open.position - size));
    }
    file.bytes.resize(open.position);
    return {{}, 0};
  }
  // The largest size the file can reach, in 64 bits: with the most free bytes it passes what a
  // 32-bit size_t holds.
  const uint64_t end = uint64_t{open.position} + count;
  const uint64_t room = uint64_t{size} + diskFree;
  // With size 100, position 90, count 30 and 5 bytes free, end is 120 and room 105, so 15 bytes
  // are written: 10 over old ones and 5 new. A position at or beyond room writes nothing. A short
  // write still completes without an error, so the caller has to compare the counts.
  const size_t written = end <= room            ? count
                         : room > open.position ? static_cast<size_t>(room - open.position)
                                                : 0;
  if (written > 0) {
    // The larger of the two sizes, so that overwriting in the middle neither shortens the file nor
    // takes disk space. The resize must come before the replace, which needs the whole range to
    // exist.
    const size_t newSize = std::max(size, open.position + written);
    diskFree -= static_cast<uint32_t>(newSize - size);
    file.bytes.resize(newSize);
    file.bytes.replace(open.position, written, reinterpret_cast<const char*>(bytes), written);
    open.position += written;
  }
  return {{}, static_cast<uint16_t>(written)};
}

DosResult<DeviceInformation> FakePlatform::deviceInformation(Handle handle) {
  if (const auto fault = faultFor(Call::deviceInformation, handle)) return {fault->status};
  // The console device is both console input and console output.
  if (handle == kStandardInput) {
    return {{}, inputIsConsole_ ? DeviceInformation{true, true, true} : DeviceInformation{}};
  }
  if (handle == kStandardOutput) {
    return {{}, outputIsConsole_ ? DeviceInformation{true, true, true} : DeviceInformation{}};
  }
  OpenFile* const open = handles_.find(handle);
  if (open == nullptr) return {refuse(kInvalidHandle)};
  return {{}, DeviceInformation{files_.at(open->path).isDevice, false, false}};
}

DosStatus FakePlatform::setRawMode(Handle handle) {
  if (const auto fault = faultFor(Call::setRawMode, handle)) return fault->status;
  // Raw mode is not stored; only whether the handle accepts it is answered. A test sees the
  // request in callLog.
  if (handle == kStandardInput) return inputIsConsole_ ? DosStatus{} : refuse(kInvalidFunction);
  if (handle == kStandardOutput) return outputIsConsole_ ? DosStatus{} : refuse(kInvalidFunction);
  OpenFile* const open = handles_.find(handle);
  if (open == nullptr) return refuse(kInvalidHandle);
  return files_.at(open->path).isDevice ? DosStatus{} : refuse(kInvalidFunction);
}

DosResult<std::string> FakePlatform::currentDirectory(uint8_t drive) {
  if (const auto fault = faultFor(Call::currentDirectory)) return {fault->status};
  // Drives are numbered from 0, so 2 is C:. The answer has no drive or leading separator: "WORK",
  // or empty for the root.
  if (drive != 2) return {refuse(kInvalidDrive)};
  return {{}, keyOf(currentDirectoryOfC)};
}

uint16_t FakePlatform::extendedError() { return extendedError_.code(); }

void FakePlatform::resetDisk() { ++diskResets; }

// --- Process ------------------------------------------------------------------------------------

void FakePlatform::endProcess(Outcome endedAs, std::string_view causeOfFailure) {
  // Only records the ending and returns to the caller; a second call replaces what the first one
  // noted.
  ended = true;
  outcome = endedAs;
  cause = causeOfFailure;
}

void FakePlatform::takeOverInterrupts() { interruptsTakenOver = true; }
void FakePlatform::restoreInterrupts() { interruptsTakenOver = false; }
bool FakePlatform::terminationRequested() { return terminationRequest; }
bool FakePlatform::breakChecking() { return breakSetting; }
void FakePlatform::setBreakChecking(bool on) { breakSetting = on; }

// --- Console, screen and keyboard ---------------------------------------------------------------

void FakePlatform::directConsoleOutput(uint8_t character) {
  if (character == kBell) ++beeps;
  // The bell is collected too, as are characters sent while output is redirected.
  outputBytes += static_cast<char>(character);
}

void FakePlatform::pause(int milliseconds) { pausedMilliseconds += milliseconds; }

// Discards the keys typed so far; keys after a pause are still to come.
void FakePlatform::flushTypeAhead() {
  while (!keys_.empty() && keys_.front().pause == 0) keys_.pop_front();
}

ScreenInformation FakePlatform::screenInformation() {
  // Only the first call builds the screen and places the cursor, overriding an earlier
  // setCursorPosition; later calls report the current state. screenAtStart needs at least one row,
  // since the width is taken from the first.
  if (screen.empty()) {
    screen.assign(screenAtStart.rows, std::vector<uint8_t>(screenAtStart.columns, ' '));
    cursorRow = screenAtStart.cursorRow;
    cursorColumn = screenAtStart.cursorColumn;
  }
  return {static_cast<uint8_t>(screen[0].size()), static_cast<uint8_t>(screen.size()), cursorRow,
          cursorColumn};
}

void FakePlatform::checkPosition(uint8_t row, uint8_t column) const {
  if (screen.empty()) throw std::out_of_range("the screen is used before screenInformation()");
  if (row < 1 || row > screen.size() || column < 1 || column > screen[0].size()) {
    throw std::out_of_range("row " + std::to_string(row) + ", column " + std::to_string(column) +
                            " is off the screen");
  }
}

// Screen memory runs on from the end of a row to the start of the next.
void FakePlatform::writeCells(uint8_t row, uint8_t column, std::span<const uint8_t> characters) {
  const size_t count = characters.size();
  checkPosition(row, column);
  const size_t columns = screen[0].size();
  // Cells are counted from 0 across the whole screen. With 80 columns, 4 characters at row 2,
  // column 79 start at cell 158: two end row 2 and two begin row 3. The whole run is checked
  // before the first cell changes, and the cursor does not move.
  const size_t start = (row - 1) * columns + (column - 1);
  if (start + count > screen.size() * columns) {
    throw std::out_of_range("cells written past the end of the screen");
  }
  for (size_t i = 0; i < count; ++i) {
    screen[(start + i) / columns][(start + i) % columns] = characters[i];
  }
}

void FakePlatform::scrollUp(uint8_t top, uint8_t bottom) {
  checkPosition(top, 1);
  checkPosition(bottom, 1);
  if (top > bottom) throw std::out_of_range("scroll window upside down");
  // Moves the window up by one row. The row numbers count from 1 and the indexes from 0, so
  // screen[row] is the row below: with top 2 and bottom 4, row 3 goes to 2 and row 4 to 3, then
  // row 4 is blanked. With top equal to bottom the row is only blanked.
  for (uint8_t row = top; row < bottom; ++row) screen[row - 1] = screen[row];
  std::fill(screen[bottom - 1].begin(), screen[bottom - 1].end(), ' ');
}

void FakePlatform::setCursorPosition(uint8_t row, uint8_t column) {
  // Before the screen exists there are no bounds to check, so any position is accepted.
  if (!screen.empty()) checkPosition(row, column);
  cursorRow = row;
  cursorColumn = column;
}

void FakePlatform::setCursorShape(CursorShape shape) { cursorShape = shape; }

bool FakePlatform::keyWaiting() {
  if (keys_.empty()) return false;
  if (keys_.front().pause > 0) {
    // Each test uses up one step of the pause: after pauseTyping(2), two tests report no key and
    // the third reports one.
    --keys_.front().pause;
    return false;
  }
  return true;
}

Key FakePlatform::readKey() {
  // A fault here is not returned as a status but turned into a termination request, which stays
  // set until the test clears it.
  if (faultFor(Call::readKey)) terminationRequest = true;
  // Comes before the test for an empty queue, so that a termination ends the wait even when no key
  // was typed. Typed keys stay in the queue.
  if (terminationRequest) return {};
  if (keys_.empty()) throw FakeInputExhausted();
  const Key key = keys_.front().key;
  // The key goes together with any pause it still had, so a blocking read does not depend on
  // earlier keyWaiting() tests.
  keys_.pop_front();
  return key;
}

}  // namespace platform
