/*
 * Turns a list of names into a DOS-style listing, and opens a file for output, creating it only
 * when the open reports it missing.
 */
#include <algorithm>

#include "platform/conventions.h"
#include "platform/files.h"

namespace platform {

std::vector<std::string> dosListing(std::vector<std::string> names) {
  for (std::string& name : names)
    std::transform(name.begin(), name.end(), name.begin(), foldToUpper);
  // Folding first makes b.txt and B.TXT equal, and sorting makes them neighbours, which unique
  // needs to drop one.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

OutputOpening Files::openForOutput(const std::string& path) {
  const DosResult<Handle> opened = openFile(path, Access::write);
  // Success and every other refusal return here, so nothing is created.
  if (opened.status != DosStatus::refused(kFileNotFound)) {
    return {OutputStep::open, opened.status, opened.value};
  }
  const DosResult<Handle> created = createFile(path);
  if (!created.status.done()) return {OutputStep::create, created.status};
  if (const DosStatus closed = closeFile(created.value); !closed.done()) {
    return {OutputStep::close, closed};
  }
  // The caller's handle comes from openFile on both paths, never from createFile.
  const DosResult<Handle> reopened = openFile(path, Access::write);
  return {OutputStep::reopen, reopened.status, reopened.value};
}

}  // namespace platform
