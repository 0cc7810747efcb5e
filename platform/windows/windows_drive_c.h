// Drive C: on Windows: the directory the program started in, its DOS names going from code
// page 437 to UTF-16; the files opened on it, a script created with access for its owner alone;
// and the reads and writes of a host handle that a DOS handle stands for.
#pragma once

#include <windows.h>

#include <cstdint>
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
  Opened open(const std::wstring& path, Access access) const;
  // A new file gets its owner's access alone, where the volume keeps access lists. An existing
  // one, once it is known not to be read-only, loses every access of others, then is cut to zero
  // length.
  Opened create(const std::wstring& path) const;
  // For reading, a file named by a UTF-8 host path, taken as Win32 takes names ("..\" and "/"
  // among them) at any length: a relative one from the current directory, which is drive C:.
  Opened openHostPath(const std::string& hostPath) const;
  // The error that an open for writing of the path would meet, a read-only file or a directory
  // being refused as the open would refuse it; ERROR_FILE_NOT_FOUND where there is no file.
  DWORD checkOutput(const std::wstring& path) const;

  // The names of a directory's entries as code page 437 bytes, a name with a character that has
  // no byte left out; or the Windows error that refused the listing.
  struct Listed {
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
  };
  Listed list(const std::wstring& directory) const;

  HostTransfer read(const OpenHandle& file, std::span<uint8_t> buffer) const;
  // An empty run cuts a file at the current position; a disk that fills writes fewer bytes.
  HostTransfer write(const OpenHandle& file, std::span<const uint8_t> bytes) const;
  DWORD close(const OpenHandle& file) const;

 private:
  Opened openPath(const std::wstring& path, DWORD access, DWORD disposition, bool ownerOnly) const;

  std::wstring directory_;
  bool keepsSecurity_ = true;  // the volume keeps access lists
};

}  // namespace platform
