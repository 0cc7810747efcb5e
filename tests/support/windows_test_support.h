// What the tests on Windows share: the programs of the build by the names Wine gives them, a
// process started from a command line, the console's control events delivered as the console
// delivers them (a thread started in the process at the system's control routine), a file's
// bytes, and a fresh directory made current for a test's lifetime.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora_test {

namespace fs = std::filesystem;

// The exit code of a process ended by Ctrl-C or Ctrl-Break.
inline constexpr int kEndedByControlEvent = static_cast<int>(0xC000013A);

// A program of the build, by the name Wine gives its Unix path.
inline std::wstring programPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c != '\0'; ++c)
    path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}

inline HANDLE startProcess(std::wstring commandLine, const fs::path& directory = {},
                           bool inheritHandles = false) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr,
                      directory.empty() ? nullptr : directory.wstring().c_str(), &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Delivers a control event to a process and waits until its handlers have run.
inline void deliverControlEvent(DWORD processId, DWORD event) {
  const HANDLE helper = startProcess(programPath(VELMORA_CONTROL_EVENT) + L" " +
                                     std::to_wstring(processId) + L" " + std::to_wstring(event));
  ASSERT_NE(helper, nullptr);
  WaitForSingleObject(helper, 10000);
  CloseHandle(helper);
}

// Read whole, while others may have the file open for writing.
inline std::string fileContents(const fs::path& path) {
  const HANDLE file =
      CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char block[4096];
  DWORD read = 0;
  while (ReadFile(file, block, sizeof block, &read, nullptr) && read > 0) bytes.append(block, read);
  CloseHandle(file);
  return bytes;
}

// A fresh directory, made current while the object lives.
class CurrentTemporaryDirectory {
 public:
  CurrentTemporaryDirectory()
      : path_(fs::temp_directory_path() / ("velmora-test-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(GetTickCount64()))) {
    fs::create_directory(path_);
    fs::current_path(path_);
  }
  ~CurrentTemporaryDirectory() {
    fs::current_path(path_.parent_path());
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  CurrentTemporaryDirectory(const CurrentTemporaryDirectory&) = delete;
  CurrentTemporaryDirectory& operator=(const CurrentTemporaryDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace velmora_test
