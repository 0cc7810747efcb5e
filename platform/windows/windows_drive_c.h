// Drive C: on Windows: the directory the program started in, its DOS names going from code
// page 437 to UTF-16; the files opened on it, a script written into a new file with access for
// its owner alone that its close moves in place of the old one; and the reads and writes of a
// host handle that a DOS handle stands for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/windows_handles.h"

namespace platform {

class WindowsDriveC {
 public:
  // Drive C: is the current directory.
  WindowsDriveC();

  // The DOS path on drive C: as the same path under the starting directory, its bytes the
  // UTF-16 characters of their code page 437 glyphs; none for another drive.
  std::optional<std::wstring> hostPathOf(const std::string& dosPath) const;

  // A file opened, or the Windows error that refused it. A read-only file is refused for
  // writing, whoever runs the program.
  struct Opened {
    OpenHandle file;
    DWORD error = ERROR_SUCCESS;
  };
  // Opened for writing, an existing file is checked as an open for writing checks it (read-only,
  // held by another program without write or delete sharing), and the handle is that of a new
  // file beside it, with its owner's access alone, which the close puts in its place.
  Opened open(const std::wstring& path, Access access);
  // The same for a name with or without a file.
  Opened create(const std::wstring& path);
  // For reading, a file named by a UTF-8 host path, taken as Win32 takes names ("..\" and "/"
  // among them) at any length: a relative one from the current directory, which is drive C:.
  Opened openHostPath(const std::string& hostPath) const;
  // The error that an open for writing of the path would meet, a read-only file or a directory
  // being refused as the open would refuse it; ERROR_FILE_NOT_FOUND where there is no file.
  DWORD checkOutput(const std::wstring& path) const;
  // The last part of the path as the volume spells the file's name, in DOS bytes; "" without a
  // file.
  std::string nameOnVolume(const std::wstring& path) const;
  // The name of the script whose new file the handle holds, as nameOnVolume gives it.
  std::string replacedName(const OpenHandle& file) const;

  // The names of a directory's entries as code page 437 bytes, a name with a character that has
  // no byte left out; or the Windows error that refused the listing.
  struct Listed {
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
  };
  Listed list(const std::wstring& directory) const;

  HostTransfer read(const OpenHandle& file, std::span<uint8_t> buffer) const;
  // An empty run cuts a file at the current position; a disk that fills writes fewer bytes.
  HostTransfer write(const OpenHandle& file, std::span<const uint8_t> bytes);
  // A script's new file goes in place of its name, unless a write into it failed or abandon
  // says so (a termination request): then it is removed and the old file stays.
  DWORD close(const OpenHandle& file, bool abandon = false);

 private:
  Opened openPath(const std::wstring& path, DWORD access, DWORD disposition, bool ownerOnly) const;
  // A new file for a script of the path, which replaces the file there or none.
  Opened openReplacement(const std::wstring& path, bool replaces);

  // A script written beside its name.
  struct Replacement {
    std::wstring path;       // the name, as the volume spells an existing file's
    std::wstring temporary;  // the new file's own name
    std::string name;        // the name's last part, in DOS bytes
    bool replaces = false;   // a file is at the name
    bool failed = false;     // a write into the new file failed or fell short
  };
  std::map<HANDLE, Replacement> replacements_;  // by the new file's host handle

  std::wstring directory_;
  bool keepsSecurity_ = true;  // the volume keeps access lists
};

}  // namespace platform
