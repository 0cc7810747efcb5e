/*
 * Feeds a table of Windows error numbers to mapWindowsError and compares both halves of each
 * answer, the DOS status and the extended error. The halves are checked separately because they
 * can differ in detail: 32 and 33 share the refusal kAccessDenied, and only the extended error
 * tells a sharing violation from a lock violation.
 */
#include "platform/windows/windows_errors.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct ErrorCase {
  uint32_t windowsError;
  DosStatus status;
  // Not always the Windows number: 19 stays 19, but 80 is expected as 5 and 267 as 3.
  uint16_t extendedError;
};

// Each Windows error as the DOS refusal or critical error the text files expect, and the
// extended error DOS would report after it.
TEST(WindowsErrorsTest, WindowsErrorsBecomeDosErrors) {
  // Zero, the Windows code for success, has a row as well: it must give the same general failure
  // with 31 as the unlisted 1117.
  const ErrorCase cases[] = {
      {2, DosStatus::refused(kFileNotFound), 2},
      {3, DosStatus::refused(kPathNotFound), 3},
      {4, DosStatus::refused(kTooManyOpenFiles), 4},
      {5, DosStatus::refused(kAccessDenied), 5},
      {6, DosStatus::refused(kInvalidHandle), 6},
      {32, DosStatus::refused(kAccessDenied), kSharingViolation},
      {33, DosStatus::refused(kAccessDenied), kLockViolation},
      {19, DosStatus::critical(kWriteProtected), 19},
      {20, DosStatus::critical(kUnknownUnit), 20},
      {21, DosStatus::critical(kDriveNotReady), 21},
      {26, DosStatus::critical(kUnknownMedia), 26},
      {28, DosStatus::critical(kOutOfPaper), 28},
      {29, DosStatus::critical(kWriteFault), 29},
      {31, DosStatus::critical(kGeneralFailure), 31},
      {39, DosStatus::refused(kAccessDenied), kCannotMakeEntry},
      {112, DosStatus::refused(kAccessDenied), kCannotMakeEntry},
      {80, DosStatus::refused(kAccessDenied), 5},
      {183, DosStatus::refused(kAccessDenied), 5},
      {50, DosStatus::refused(kAccessDenied), 5},  // a share without file security
      {123, DosStatus::refused(kPathNotFound), 3},
      {161, DosStatus::refused(kPathNotFound), 3},
      {206, DosStatus::refused(kPathNotFound), 3},
      {267, DosStatus::refused(kPathNotFound), 3},
      {1117, DosStatus::critical(kGeneralFailure), 31},  // an I/O device error, unlisted
      {0, DosStatus::critical(kGeneralFailure), 31},
  };
  for (const ErrorCase& c : cases) {
    // All rows share the two checks below, so the number traced here is what identifies the
    // failing one.
    SCOPED_TRACE(c.windowsError);
    const WindowsErrorMapping mapping = mapWindowsError(c.windowsError);
    EXPECT_EQ(mapping.status, c.status);
    EXPECT_EQ(mapping.extendedError, c.extendedError);
  }
}

}  // namespace
}  // namespace platform
