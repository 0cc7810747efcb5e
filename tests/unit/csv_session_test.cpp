// The CSV mode on the fake platform: the file read and the lines written through the platform's
// handles, and the faults of those calls that a real file and stream rarely give.
#include <gtest/gtest.h>

#include <string>

#include "generator/generator.h"
#include "tests/support/fake_platform.h"
#include "tests/support/program_texts.h"

namespace {

using platform::Call;
using platform::DosStatus;
using platform::FakePlatform;
using platform::Fault;

const std::string kRow = "13,19,12,NJNEW,5551234\r\n";

generator::Settings csvSettings(const std::string& path) {
  generator::Settings settings;
  settings.csv.emplace();
  settings.csv->name = path == "-" ? "standard input" : "rows.csv";
  settings.csv->path = path;
  return settings;
}

FakePlatform withConfig() {
  FakePlatform fake;
  fake.addFile("C:\\CONFIG.QX", velmora_test::kConfig);
  fake.redirectOutput();
  return fake;
}

int runCsv(FakePlatform& fake, const std::string& path = "C:\\ROWS.CSV") {
  textio::Process process(fake, fake.machine);
  return generator::run(process, csvSettings(path));
}

// Which call of a kind, counted from 1, is the n-th of those on handle in a run without faults.
int callNumberOn(const FakePlatform& fake, Call call, int handle, int n) {
  int ofKind = 0;
  for (const platform::CallRecord& record : fake.callLog) {
    if (record.call != call) continue;
    ++ofKind;
    if (record.handle == handle && --n == 0) return ofKind;
  }
  return 0;
}

TEST(CsvSessionTest, ARowIsWrittenFromAFileOrStandardInput) {
  for (const std::string path : {"C:\\ROWS.CSV", "-"}) {
    SCOPED_TRACE(path);
    FakePlatform fake = withConfig();
    if (path == "-") {
      fake.redirectInput(kRow);
    } else {
      fake.addFile(path, kRow);
    }
    EXPECT_EQ(runCsv(fake, path), 0);
    EXPECT_EQ(fake.outputBytes, "000D0013.SCR  13/19\n1 script written\n");
    EXPECT_EQ(fake.errorBytes, "");
    EXPECT_EQ(fake.fileBytes("C:\\000D0013.SCR"),
              velmora_test::script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
    EXPECT_EQ(fake.openHandleCount(), 0);
  }
}

// A refused row is named on standard error between the lines of the rows around it.
TEST(CsvSessionTest, ARefusedRowIsNamedOnStandardError) {
  FakePlatform fake = withConfig();
  fake.addFile("C:\\ROWS.CSV", "13,19,12,NJNEW\r\n" + kRow);
  EXPECT_EQ(runCsv(fake), 1);
  EXPECT_EQ(
      fake.errorBytes,
      "velmora: rows.csv:1: 4 fields where 5 are needed (net,node,speed,access code,phone)\n");
  EXPECT_EQ(fake.outputBytes, "000D0013.SCR  13/19\n1 script written, 1 row refused\n");
  EXPECT_TRUE(fake.hasFile("C:\\000D0013.SCR"));
}

TEST(CsvSessionTest, AFileThatCannotBeOpenedEndsTheRunBeforeTheCredentials) {
  FakePlatform fake;
  fake.redirectOutput();
  EXPECT_EQ(runCsv(fake), 1);
  EXPECT_EQ(fake.cause, "rows.csv: File not found");
  EXPECT_EQ(fake.outputBytes, "");
}

// A read that fails after the first block: the rows of that block are written and counted, then
// the cause ends the run. A write of standard output that fails is named at the end.
TEST(CsvSessionTest, AFailingReadOrWriteEndsWithItsCause) {
  FakePlatform clean = withConfig();
  clean.addFile("C:\\ROWS.CSV", kRow);
  ASSERT_EQ(runCsv(clean), 0);
  const int csvHandle = platform::kFirstFileHandle;  // the first file opened

  FakePlatform read = withConfig();
  read.addFile("C:\\ROWS.CSV", kRow);
  const int secondRead = callNumberOn(clean, Call::readFile, csvHandle, 2);
  ASSERT_GT(secondRead, 0);
  read.failCall(Call::readFile, secondRead, Fault{DosStatus::critical(platform::kGeneralFailure)});
  EXPECT_EQ(runCsv(read), 1);
  EXPECT_EQ(read.outputBytes, "000D0013.SCR  13/19\n1 script written\n");
  EXPECT_EQ(read.errorBytes, "velmora: rows.csv: Device I/O error\n");
  EXPECT_EQ(read.openHandleCount(), 0);

  FakePlatform write = withConfig();
  write.addFile("C:\\ROWS.CSV", kRow);
  const int firstLine = callNumberOn(clean, Call::writeFile, platform::kStandardOutput, 1);
  ASSERT_GT(firstLine, 0);
  write.failCall(Call::writeFile, firstLine,
                 Fault{DosStatus::critical(platform::kWriteFault, true)});
  EXPECT_EQ(runCsv(write), 1);
  EXPECT_EQ(write.outputBytes, "1 script written\n");
  EXPECT_EQ(write.cause, "write error: Device fault");
}

}  // namespace
