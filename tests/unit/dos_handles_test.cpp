/*
 * Checks the bookkeeping behind DOS handles: a table that keeps a value for each open handle, and
 * the extended error left by the last failure. freeHandle only proposes a number; open takes it,
 * and close frees it and gives its value back.
 */
#include "platform/dos_handles.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(DosHandlesTest, FilesTakeTheLowestFreeHandleFromFiveToNineteen) {
  HandleTable<int> table;
  std::vector<Handle> given;
  while (const auto handle = table.freeHandle()) {
    // Without this open, freeHandle would propose 5 forever. The value, ten times the handle,
    // shows later which entry a close released.
    table.open(*handle, *handle * 10);
    given.push_back(*handle);
  }
  ASSERT_EQ(given.size(), 15U);
  EXPECT_EQ(given.front(), 5);
  EXPECT_EQ(given.back(), 19);

  EXPECT_EQ(table.close(12), 120);
  EXPECT_EQ(table.close(12), std::nullopt);  // already free
  EXPECT_EQ(table.close(7), 70);
  EXPECT_EQ(table.freeHandle(), 7);
  EXPECT_EQ(table.find(12), nullptr);
  EXPECT_EQ(table.find(20), nullptr);  // out of range: no handle
  EXPECT_EQ(table.find(0), nullptr);   // the standard handles are not files until opened
  table.open(0, -1);
  ASSERT_NE(table.find(0), nullptr);
  std::vector<Handle> files;
  table.forEachFile([&](Handle handle, int&) { files.push_back(handle); });
  // Fifteen files less the closed 12 and 7.
  EXPECT_EQ(files.size(), 13U);  // handle 0 is no file
  EXPECT_EQ(files.front(), 5);
}

TEST(DosHandlesTest, TheExtendedErrorIsTheLastFailuresCode) {
  ExtendedError error;
  EXPECT_EQ(error.refuse(kAccessDenied), DosStatus::refused(kAccessDenied));
  EXPECT_EQ(error.code(), kAccessDenied);
  EXPECT_EQ(error.refuse(kAccessDenied, kCannotMakeEntry), DosStatus::refused(kAccessDenied));
  EXPECT_EQ(error.code(), kCannotMakeEntry);
  EXPECT_EQ(error.critical(kDriveNotReady, true), DosStatus::critical(kDriveNotReady, true));
  EXPECT_EQ(error.code(), 21);  // 19 plus the critical-error code
  EXPECT_EQ(error.report(DosStatus::critical(kWriteProtected)), DosStatus::critical(0));
  EXPECT_EQ(error.code(), 19);
  // A code passed along replaces the derived one, so the sum with 19 is not used here.
  EXPECT_EQ(error.report(DosStatus::critical(kWriteFault), kLockViolation).code, kWriteFault);
  EXPECT_EQ(error.code(), kLockViolation);
  EXPECT_EQ(error.report(DosStatus::refused(kFileNotFound)).code, kFileNotFound);
  EXPECT_EQ(error.code(), kFileNotFound);
}

}  // namespace
}  // namespace platform
