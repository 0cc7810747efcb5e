// The program's text at the system's edge, under Wine: names in Latin with accents, Greek,
// Cyrillic and CJK given to velmora.exe by -C (once, and twice), --config and --csv, at any length;
// and the lines on standard error, in UTF-8 with CR LF.
#include "platform/windows/windows_host_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_platform.h"
#include "tests/support/windows_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using velmora_test::CurrentTemporaryDirectory;
using velmora_test::fileContents;
using velmora_test::programPath;

constexpr const char* kScript = "000D0013.SCR";
constexpr const char* kRow = "13,19,12,NJNEW,5551234\r\n";

// A directory and a file made by UTF-16 names with the "\\?\" prefix, so at any length.
void makeDirectory(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << GetLastError();
}
void makeFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file =
      CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}
bool exists(const std::wstring& path) {
  return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Ended {
  DWORD status = 0;
  std::string errors;
};

// velmora.exe with the arguments, as a shell would quote them, in a directory; no input, and
// its standard error in a file.
Ended runProgram(const std::wstring& arguments, const fs::path& directory) {
  const fs::path errorsPath = directory / "errors.txt";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE errors = CreateFileW(errorsPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inherited, CREATE_ALWAYS, 0, nullptr);
  const HANDLE none =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = none;
  startup.hStdError = errors;
  PROCESS_INFORMATION program{};
  std::wstring commandLine = L"\"" + programPath(VELMORA_BINARY) + L"\" " + arguments;
  Ended ended;
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     directory.wstring().c_str(), &startup, &program)) {
    WaitForSingleObject(program.hProcess, 30000);
    GetExitCodeProcess(program.hProcess, &ended.status);
    CloseHandle(program.hProcess);
    CloseHandle(program.hThread);
  }
  CloseHandle(errors);
  CloseHandle(none);
  ended.errors = fileContents(errorsPath);
  return ended;
}

std::wstring inQuotes(const std::wstring& text) { return L"\"" + text + L"\""; }

// For each script, a folder named in it, short and past 260 characters, holding config.qx and a
// CSV file named in it too: each reached by -C, by --config and --csv from elsewhere, and a
// missing one named in the message as the user wrote it.
TEST(WindowsHostTextNamesTest, EveryScriptReachesTheFilesAtAnyLength) {
  const wchar_t* const names[] = {L"Mail Zoë Ärger", L"Ταχυδρομείο", L"Почта", L"郵便 メール"};
  const CurrentTemporaryDirectory elsewhere;
  const std::wstring base = elsewhere.path().wstring();
  for (const wchar_t* name : names) {
    for (const bool longPath : {false, true}) {
      SCOPED_TRACE(utf8OfWide(name) + (longPath ? " (long)" : ""));
      std::wstring folder = base + L"\\" + name + (longPath ? L"-long" : L"");
      makeDirectory(folder);
      while (longPath && folder.size() <= 300) {
        folder += L"\\" + std::wstring(name) + L" " + std::wstring(40, L'x');
        makeDirectory(folder);
      }
      ASSERT_EQ(folder.size() > 260, longPath);
      const std::wstring csvName = std::wstring(name) + L".csv";
      makeFile(folder + L"\\config.qx", "ABC123\r\nSECRET99\r\n");
      makeFile(folder + L"\\" + csvName, kRow);

      Ended ended = runProgram(L"-C " + inQuotes(folder) + L" --csv " + inQuotes(csvName), base);
      EXPECT_EQ(ended.status, 0U) << ended.errors;
      EXPECT_TRUE(exists(folder + L"\\" + wideOfUtf8(kScript)));

      // Reached in two steps, the second -C taken from the first.
      ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + folder + L"\\" + wideOfUtf8(kScript)).c_str()));
      ended =
          runProgram(L"-C " + inQuotes(base) + L" -C " + inQuotes(folder.substr(base.size() + 1)) +
                         L" --csv " + inQuotes(csvName),
                     base);
      EXPECT_EQ(ended.status, 0U) << ended.errors;
      EXPECT_TRUE(exists(folder + L"\\" + wideOfUtf8(kScript)));

      const fs::path here = elsewhere.path() / (longPath ? "long" : "short");
      fs::remove_all(here);
      fs::create_directory(here);
      ended = runProgram(L"--config=" + inQuotes(folder + L"\\config.qx") + L" --csv " +
                             inQuotes(folder + L"\\" + csvName),
                         here);
      EXPECT_EQ(ended.status, 0U) << ended.errors;
      EXPECT_TRUE(fs::exists(here / kScript));

      // Named in quotes, as a name with a blank or a colon is, with the system's words for a
      // file that is not there.
      const std::wstring missing = folder + L"\\missing " + csvName;
      ended = runProgram(L"--csv " + inQuotes(missing), here);
      WindowsPlatform platform(Streams::none);
      EXPECT_FALSE(platform.openHostFile(utf8OfWide(missing)).status.done());
      EXPECT_EQ(ended.status, 1U);
      EXPECT_EQ(ended.errors,
                "velmora: '" + utf8OfWide(missing) + "': " + platform.failureReason() + "\r\n");
    }
  }
}

// A cause named in a run's directory shows the directory as the user knows it.
TEST(WindowsHostTextNamesTest, TheRunsDirectoryIsNamedInUtf8) {
  const CurrentTemporaryDirectory elsewhere;
  const std::wstring folder = elsewhere.path().wstring() + L"\\Почта Zoë";
  makeDirectory(folder);
  const Ended ended = runProgram(L"-C " + inQuotes(folder), elsewhere.path());
  EXPECT_EQ(ended.status, 1U);
  EXPECT_NE(ended.errors.find("velmora: config.qx: not found in " + utf8OfWide(folder) + "\r\n"),
            std::string::npos)
      << ended.errors;
}

// Redirected, a message is UTF-8 with CR LF ends, whichever end its lines had.
TEST(WindowsHostTextTest, StandardErrorTakesUtf8WithCrLf) {
  const CurrentTemporaryDirectory directory;
  const fs::path path = directory.path() / "errors";
  const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, 0, nullptr);
  const HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  EXPECT_FALSE(writeErrorText("velmora: Zoë Почта 郵便: not found\n"));
  EXPECT_FALSE(writeErrorText("one\r\ntwo\n"));
  EXPECT_FALSE(writeErrorText(""));
  SetStdHandle(STD_ERROR_HANDLE, before);
  CloseHandle(file);
  EXPECT_EQ(
      fileContents(path),
      "velmora: Zo\xC3\xAB \xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0 \xE9\x83\xB5\xE4\xBE\xBF: "
      "not found\r\none\r\ntwo\r\n");
}

}  // namespace
}  // namespace platform
