// The CSV mode run as users run it: the built program on the files a spreadsheet or an editor
// makes, and against the dialogue fed the same answers through a pipe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/random_answers.h"
#include "tests/support/run_program.h"

namespace {

using namespace velmora_test;

// A Windows program's lines end in CR LF; the messages are the same.
std::string withLineFeeds(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A file the CSV mode is run on, with what it must print and end with.
struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> more;  // further arguments
  std::string output;
  std::string errors;
  int exitStatus;
};

class CsvModeTest : public ::testing::Test {
 protected:
  CsvModeTest() { writeFile(dir / "config.qx", kConfig); }

  Outcome runCsv(const std::string& rows, std::vector<std::string> more = {}) {
    writeFile(dir / "rows.csv", rows);
    std::vector<std::string> arguments = {"--csv", "rows.csv"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    Outcome outcome = runProgram(dir, std::nullopt, {{}, arguments});
    outcome.output = withLineFeeds(outcome.output);
    outcome.errors = withLineFeeds(outcome.errors);
    return outcome;
  }

  std::string scriptOf(const std::string& name) const { return readFile(dir / name); }

  // The case's file run in a directory without scripts: its status and lines as the case says.
  void expectCase(const FileCase& c) {
    for (const auto& script : scriptFilesIn(dir)) fs::remove(dir / script);
    const Outcome result = runCsv(c.bytes, c.more);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, c.errors);
  }

  // The program started on the FIFO rows.fifo, its standard output going to the file output of
  // scratch; the FIFO's writer.
  struct OnFifo {
    pid_t pid;
    int writer;
  };
  OnFifo startOnFifo(const TemporaryDirectory& scratch) {
    const fs::path fifo = dir / "rows.fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int outputFd =
        open((scratch.path() / "output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = startProgram(dir, nullFd, outputFd, {{}, {"--csv", "rows.fifo"}, nullFd});
    close(outputFd);
    close(nullFd);
    EXPECT_GT(pid, 0);
    return {pid, open(fifo.c_str(), O_WRONLY | O_CLOEXEC)};
  }

  TemporaryDirectory directory;
  const fs::path& dir = directory.path();
};

const std::string kNjScript = script("NJNEW/12", "ABC123", "SECRET99", "5551234");
const std::string kCaScript = script("CAOAK/24", "ABC123", "SECRET99", "5559876");

// What a spreadsheet exports: a header, CR LF line ends; what an editor saves: no line end
// after the last row, a byte order mark, quoted fields. Each gives the same two scripts.
TEST_F(CsvModeTest, FilesAsUsersHaveThem) {
  const std::pair<const char*, std::string> files[] = {
      {"spreadsheet export",
       "Net,Node,Speed,Access code,Phone\r\n13,19,12,NJNEW,5551234\r\n"
       "14,2,24,CAOAK,5559876\r\n"},
      {"no final line end", "13,19,12,NJNEW,5551234\n14,2,24,CAOAK,5559876"},
      {"byte order mark and header",
       "\xEF\xBB\xBF net ,node,speed,access,phone\n13,19,12,NJNEW,5551234\n\n"
       "14,2,24,CAOAK,5559876\n"},
      {"quoted fields", "\"13\",\"19\",12,\"NJNEW\",5551234\r\n14,\"2\",\"24\",CAOAK,\"5559876\""},
  };
  for (const auto& [name, rows] : files) {
    SCOPED_TRACE(name);
    for (const auto& script : scriptFilesIn(dir)) fs::remove(dir / script);
    const Outcome result = runCsv(rows);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "000D0013.SCR  13/19\n000E0002.SCR  14/2\n2 scripts written\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(scriptFilesIn(dir), (std::vector<std::string>{"000D0013.SCR", "000E0002.SCR"}));
    EXPECT_EQ(scriptOf("000D0013.SCR"), kNjScript);
    EXPECT_EQ(scriptOf("000E0002.SCR"), kCaScript);
  }
}

// A bad row is named by the physical line it starts on, and its column by the header's name; the
// rows around it are written, those with values that their prompts exclude with a warning; the
// run fails.
TEST_F(CsvModeTest, BadRowsAreNamedAndTheOthersWritten) {
  const std::string rows =
      "net,node,speed,access,phone\r\n"     // 1
      "13,19,12,NJNEW,5551234\r\n"          // 2
      "abc,1,12,NJNEW,5551234\r\n"          // 3
      "13.5,19,3,\" NY \",1\r\n"            // 4: net 13.5 rounds to 14
      "\r\n"                                // 5
      "1,2,3\r\n"                           // 6
      "13,19,3,NY,1\r\n"                    // 7
      "70000,1,12,NJNEW,5551234\r\n"        // 8
      "2,2,\"12\nmore\",NJNEW,5551234\r\n"  // 9 and 10
      "3,3,1E39,NJNEW,5551234\r\n"          // 11
      "4,1E39,12,NJNEW,5551234\r\n"         // 12
      "5,5,12,NJ,NEW,5551234\r\n"           // 13
      "6,6,12,\"NJ\"NEW,5551234\r\n"        // 14
      "7,7,12,NJNEW," +
      std::string(256, '5') +
      "\r\n"                    // 15
      "14,2,24,CAOAK,5559876";  // 16
  const Outcome result = runCsv(rows);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output,
            "000D0013.SCR  13/19\n000E0013.SCR  14/19\n00030003.SCR  3/3\n000E0002.SCR  14/2\n"
            "4 scripts written, 2 with warnings, 9 rows refused\n");
  EXPECT_EQ(result.errors,
            "velmora: rows.csv:3: net \"abc\" is not one well-formed answer\n"
            "velmora: rows.csv:4: warning: net 13.5 is not a whole number: the script is named for "
            "14\n"
            "velmora: rows.csv:4: warning: access \"NY\" is not five letters (SSCCC: two for the "
            "state, three for the city)\n"
            "velmora: rows.csv:4: warning: phone \"1\" is not seven digits (no area code)\n"
            "velmora: rows.csv:6: 3 fields where 5 are needed\n"
            "velmora: rows.csv:7: 000D0013.SCR: same address as line 2\n"
            "velmora: rows.csv:8: net number 70000 does not fit four hexadecimal digits\n"
            "velmora: rows.csv:9: speed \"12\\nmore\" holds a control character\n"
            "velmora: rows.csv:11: warning: speed \"1E39\" is not 3, 12 or 24 (300, 1200, 2400 "
            "baud)\n"
            "velmora: rows.csv:12: node \"1E39\" is not one well-formed answer (Overflow)\n"
            "velmora: rows.csv:13: 6 fields where the header has 5\n"
            "velmora: rows.csv:14: text after the closing quote of a field\n"
            "velmora: rows.csv:15: phone longer than 255 bytes\n");
  EXPECT_EQ(scriptOf("000D0013.SCR"), kNjScript);
  EXPECT_EQ(scriptOf("000E0013.SCR"), script("NY/3", "ABC123", "SECRET99", "1"));
  EXPECT_EQ(scriptOf("000E0002.SCR"), kCaScript);
  // The speed 1E39 is a text as the dialogue takes it.
  EXPECT_EQ(scriptOf("00030003.SCR"), script("NJNEW/1E39", "ABC123", "SECRET99", "5551234"));
}

// The dry run checks the same rows, says which files it would make or replace, and writes none;
// it never shows a script's content.
TEST_F(CsvModeTest, TheDryRunWritesNothing) {
  writeFile(dir / "000D0013.SCR", "an older script");
  fs::create_directory(dir / "000E0002.SCR");
  const std::string rows = "13,19,12,NJNEW,5551234\n14,2,24,CAOAK,5559876\n1,1,1,1,1\nx,1,1,1,1\n";
  const Outcome result = runCsv(rows, {"--dry-run"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output,
            "would write 000D0013.SCR  13/19 (replaces)\nwould write 00010001.SCR  1/1 (new)\n"
            "2 scripts would be written, 1 with warnings, 2 rows refused\n");
  EXPECT_TRUE(result.errors.starts_with("velmora: rows.csv:2: 000E0002.SCR: ")) << result.errors;
  EXPECT_NE(result.errors.find("velmora: rows.csv:4: net number \"x\""), std::string::npos);
  EXPECT_EQ(result.output.find("SECRET99"), std::string::npos);
  EXPECT_EQ(scriptOf("000D0013.SCR"), "an older script");
  EXPECT_FALSE(fs::exists(dir / "00010001.SCR"));
}

// The text in UTF-16, little-endian or big-endian, as a spreadsheet's "Unicode text" saves it.
std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string bytes;
  for (const char c : ascii) bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

const std::string kBothWritten = "000D0013.SCR  13/19\n000E0002.SCR  14/2\n";

// Files as spreadsheets export them, byte for byte: the two systems are written from each, or
// the file is refused with one line before any row.
TEST_F(CsvModeTest, SpreadsheetExports) {
  const FileCase cases[] = {
      {"Windows CSV: CR LF, cp1252, a Notes column and an empty formatted row",
       "Net,Node,Speed,Access code,Phone,Notes\r\n13,19,12,NJNEW,5551234,M\xFCller\r\n"
       "14,2,24,CAOAK,5559876,\r\n,,,,,\r\n,,,,,\r\n",
       {},
       kBothWritten + "2 scripts written, 2 empty rows skipped\n",
       "",
       0},
      {"CSV UTF-8: a byte order mark, CR LF, a quoted comma",
       "\xEF\xBB\xBFNet,Node,Speed,Access code,Phone,Notes\r\n"
       "13,19,12,NJNEW,5551234,\"Newark, M\xC3\xBCller\"\r\n14,2,24,CAOAK,5559876,\r\n",
       {},
       kBothWritten + "2 scripts written\n",
       "",
       0},
      {"Macintosh CSV: CR alone",
       "Net,Node,Speed,Access code,Phone\r13,19,12,NJNEW,5551234\r14,2,24,CAOAK,5559876\r",
       {},
       kBothWritten + "2 scripts written\n",
       "",
       0},
      {"European CSV: semicolons and decimal commas",
       "Net;Node;Speed;Access code;Phone;Cost\r\n13;19;12;NJNEW;5551234;1,5\r\n"
       "14,5;2;24;CAOAK;5559876;0,25\r\n14;2;24;CAOAK;5559876;0,25\r\n",
       {},
       kBothWritten + "2 scripts written, 1 row refused\n",
       "velmora: rows.csv: fields separated by ';'\n"
       "velmora: rows.csv:3: Net \"14,5\" is not one well-formed answer\n",
       1},
      {"tab-separated text, columns in another order, named otherwise",
       "Notes\tPhone number\tCity\tBaud\tnode\tNET\n"
       "hub\t5551234\tNJNEW\t12\t19\t13\n\t5559876\tCAOAK\t24\t2\t14\n",
       {},
       kBothWritten + "2 scripts written\n",
       "velmora: rows.csv: fields separated by tabs\n",
       0},
      {"a web export: LF, no line end at the end, trailing empty columns",
       "net,node,speed,access_code,phone_number,,\n13,19,12,NJNEW,5551234,,\n"
       "14,2,24,CAOAK,5559876,,",
       {},
       kBothWritten + "2 scripts written\n",
       "",
       0},
      {"Unicode text: UTF-16 LE with its byte order mark",
       "\xFF\xFE" +
           utf16("Net\tNode\tSpeed\tAccess code\tPhone\r\n13\t19\t12\tNJNEW\t5551234\r\n", false),
       {},
       "",
       "velmora: rows.csv: UTF-16 text: save it as \"CSV UTF-8\"\n",
       1},
      {"UTF-16 BE without a byte order mark",
       utf16("13,19,12,NJNEW,5551234\r\n", true),
       {},
       "",
       "velmora: rows.csv: UTF-16 text: save it as \"CSV UTF-8\"\n",
       1},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectCase(c);
    if (c.output.empty()) {
      EXPECT_TRUE(scriptFilesIn(dir).empty());
    } else {
      EXPECT_EQ(scriptOf("000D0013.SCR"), kNjScript);
      EXPECT_EQ(scriptOf("000E0002.SCR"), kCaScript);
    }
  }
}

// The office suite's own export (soffice --headless --convert-to csv) with each of its
// separators, from a sheet with a Notes column: the two systems are written from each.
TEST_F(CsvModeTest, OfficeSuiteExports) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "soffice is missing (the package libreoffice-calc-nogui has it)";
  }
  const TemporaryDirectory work;
  writeFile(work.path() / "systems.csv",
            "Net,Node,Speed,Access code,Phone,Notes\r\n13,19,12,NJNEW,5551234,\"hub, east\"\r\n"
            "14,2,24,CAOAK,5559876,\r\n");
  const std::string office = "cd '" + work.path().string() + "' && HOME='" + work.path().string() +
                             "' soffice --headless --convert-to ";
  ASSERT_EQ(std::system((office + "ods systems.csv >/dev/null 2>&1").c_str()), 0);
  const std::pair<const char*, std::string> separators[] = {
      {"44", ""},
      {"59", "velmora: rows.csv: fields separated by ';'\n"},
      {"9", "velmora: rows.csv: fields separated by tabs\n"}};
  for (const auto& [code, notice] : separators) {
    SCOPED_TRACE(std::string("separator ") + code);
    for (const auto& script : scriptFilesIn(dir)) fs::remove(dir / script);
    const std::string out = "out" + std::string(code);
    ASSERT_EQ(std::system((office + "'csv:Text - txt - csv (StarCalc):" + code +
                           ",34,76,1' --outdir " + out + " systems.ods >/dev/null 2>&1")
                              .c_str()),
              0);
    const Outcome result = runCsv(readFile(work.path() / out / "systems.csv"));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, kBothWritten + "2 scripts written\n");
    EXPECT_EQ(result.errors, notice);
    EXPECT_EQ(scriptOf("000D0013.SCR"), kNjScript);
    EXPECT_EQ(scriptOf("000E0002.SCR"), kCaScript);
  }
}

// What the reader refuses: a record is refused once, at its first line, however its quotes run
// on; a header that lacks a column, a sixth field without a header, a separator that does not
// split the lines; a file that is no CSV file ends the run with one cause.
TEST_F(CsvModeTest, FilesThatAreRefused) {
  const FileCase cases[] = {
      {"a quoted field after a refused one runs over lines",
       "\"bad\"junk,2,12,\"note line\n9,9,12,EVIL,1\nend\",5551234\n14,2,24,CAOAK,5559876\n",
       {},
       "000E0002.SCR  14/2\n1 script written, 1 row refused\n",
       "velmora: rows.csv:1: text after the closing quote of a field\n",
       1},
      {"a header that lacks two columns",
       "Net,Node,Speed\r\n13,19,12\r\n",
       {},
       "",
       "velmora: rows.csv:1: the header names no access code or phone column: it takes net, "
       "node, speed (or baud), access code (or access, city), phone (or phone number, number)\n",
       1},
      {"a sixth field without a header",
       "13,19,12,NJNEW,5551234,hub\n14,2,24,CAOAK,5559876\n",
       {},
       "000E0002.SCR  14/2\n1 script written, 1 row refused\n",
       "velmora: rows.csv:1: 6 fields where 5 are needed: a first line "
       "net,node,speed,access code,phone names the columns, and the others are then ignored\n",
       1},
      {"semicolons read with --separator=,",
       "13;19;12;NJNEW;5551234\n",
       {"--separator=,"},
       "0 scripts written, 1 row refused\n",
       "velmora: rows.csv:1: 1 field where 5 are needed (separated by ';'? use "
       "--separator=';')\n",
       1},
      {"commas read with --separator=tab",
       "13,19,12,NJNEW,5551234\n",
       {"--separator=tab"},
       "0 scripts written, 1 row refused\n",
       "velmora: rows.csv: fields separated by tabs\n"
       "velmora: rows.csv:1: 1 field where 5 are needed (separated by ','? use "
       "--separator=',')\n",
       1},
      {"a line of 2 MiB",
       std::string(2 << 20, 'a'),
       {},
       "",
       "velmora: rows.csv:1: a line longer than 1 MiB: this is not a CSV file\n",
       1},
      {"a quote that is never closed",
       "13,19,12,NJNEW,5551234\n\"" + std::string(2 << 20, 'a'),
       {},
       "000D0013.SCR  13/19\n1 script written\n",
       "velmora: rows.csv:2: a quoted field runs on for more than 1 MiB: is its closing quote "
       "missing?\n",
       1},
      {"a file of NUL bytes",
       "",
       {"--csv", "/dev/zero"},
       "",
       "velmora: /dev/zero:1: a NUL byte: this is not a text file\n",
       1},
      // Windows refuses to open a directory as a file, in its own words.
      {"a directory",
       "",
       {"--csv", "."},
       "",
       programUnderTest().ends_with("velmora-wine") ? "velmora: .: Access denied\n"
                                                    : "velmora: .: Is a directory\n",
       1},
      {"a separator that is not taken",
       "13,19,12,NJNEW,5551234\n",
       {"--separator=:"},
       "",
       "velmora: option '--separator' takes ',', ';' or 'tab', not ':'\nTry 'velmora --help'.\n",
       2},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectCase(c);
    EXPECT_FALSE(fs::exists(dir / "00090009.SCR"));
  }
}

// A value that its prompt's own words exclude: written as it is and warned of, in the CSV mode
// on the row's line and in the dialogue once the terminal is given back, with the dialogue's
// standard output as it is without a warning; --strict refuses the row.
TEST_F(CsvModeTest, WarningsBeforeAWrongCall) {
  struct WarningCase {
    std::vector<std::string> values;
    std::string label;
    std::string fileName;
    std::string warning;       // in both modes; empty: none
    std::string csvOnly = "";  // a warning of the CSV mode alone
  };
  const WarningCase cases[] = {
      {{"13", "19", "12", "NJNEW", "5551234"}, " 13/ 19", "000D0013.SCR", ""},
      {{"13", "19", "3", "njnew", "5551234"}, " 13/ 19", "000D0013.SCR", ""},
      {{"13", "19", "1200", "NJNEW", "5551234"},
       " 13/ 19",
       "000D0013.SCR",
       "speed \"1200\" is not 3, 12 or 24 (300, 1200, 2400 baud)"},
      {{"13", "19", "9600", "NJNEW", "5551234"},
       " 13/ 19",
       "000D0013.SCR",
       "speed \"9600\" is not 3, 12 or 24 (300, 1200, 2400 baud)"},
      {{"13", "19", "12", "njnewark", "5551234"},
       " 13/ 19",
       "000D0013.SCR",
       "access code \"njnewark\" is not five letters (SSCCC: two for the state, three for the "
       "city)"},
      {{"13", "19", "12", "NJN\xC3\x89W", "5551234"},
       " 13/ 19",
       "000D0013.SCR",
       "access code \"NJN\xC3\x89W\" holds a byte above 127, which the mailer may not send"},
      {{"13", "19", "12", "NJNEW", "555-1234"},
       " 13/ 19",
       "000D0013.SCR",
       "phone number \"555-1234\" is not seven digits (no area code)"},
      {{"13", "19", "12", "NJNEW", "(201) 555-1234"},
       " 13/ 19",
       "000D0013.SCR",
       "phone number \"(201) 555-1234\" is not seven digits (no area code)"},
      {{"13", "19", "12", "NJNEW", ""},
       " 13/ 19",
       "000D0013.SCR",
       "phone number \"\" is not seven digits (no area code)"},
      {{"13.5", "19", "12", "NJNEW", "5551234"},
       " 13.5/ 19",
       "000E0013.SCR",
       "net number 13.5 is not a whole number: the script is named for 14"},
      {{"13", "", "12", "NJNEW", "5551234"}, " 13/ 0", "000D0000.SCR", "", "node number is empty"},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.values[2] + "," + c.values[3] + "," + c.values[4] + " at " + c.fileName);
    std::string row;
    for (const std::string& value : c.values) row += (row.empty() ? "" : ",") + value;
    const std::string csvWarning = !c.csvOnly.empty() ? c.csvOnly : c.warning;
    const std::string address = c.fileName == "000E0013.SCR"   ? "14/19"
                                : c.fileName == "000D0000.SCR" ? "13/0"
                                                               : "13/19";
    const Outcome csv = runCsv(row + "\r\n");
    EXPECT_EQ(csv.exitStatus, 0);
    EXPECT_EQ(csv.output, c.fileName + "  " + address + "\n1 script written" +
                              (csvWarning.empty() ? "" : ", 1 with warnings") + "\n");
    EXPECT_EQ(csv.errors,
              csvWarning.empty() ? "" : "velmora: rows.csv:1: warning: " + csvWarning + "\n");
    const Outcome strict = runCsv(row + "\r\n", {"--strict"});
    EXPECT_EQ(strict.exitStatus, csvWarning.empty() ? 0 : 1);
    EXPECT_EQ(strict.errors, csvWarning.empty() ? "" : "velmora: rows.csv:1: " + csvWarning + "\n");
    const TemporaryDirectory other;
    writeFile(other.path() / "config.qx", kConfig);
    const Outcome dialogue = runProgram(other.path(), answers(c.values));
    EXPECT_EQ(dialogue.exitStatus, 0);
    EXPECT_EQ(dialogue.output,
              kBanner + pass(c.values, c.label, c.fileName) + "\r\n" + kNetPrompt + kHelpScreen);
    EXPECT_EQ(withLineFeeds(dialogue.errors),
              c.warning.empty() ? "" : "velmora: warning: " + c.fileName + ": " + c.warning + "\n");
    EXPECT_EQ(readFile(other.path() / c.fileName), scriptOf(c.fileName));
  }
}

// The dry run shows the warnings and the separator too, and counts the rows with warnings;
// --strict refuses each of them once, with all its causes.
TEST_F(CsvModeTest, TheDryRunAndStrictShowTheWarnings) {
  const std::string rows = "13;19;1200;NJNEW;555-1234\n14;2;24;CAOAK;5559876\n";
  const Outcome dry = runCsv(rows, {"--dry-run"});
  EXPECT_EQ(dry.exitStatus, 0);
  EXPECT_EQ(dry.output,
            "would write 000D0013.SCR  13/19 (new)\nwould write 000E0002.SCR  14/2 (new)\n"
            "2 scripts would be written, 1 with warnings\n");
  EXPECT_EQ(dry.errors,
            "velmora: rows.csv: fields separated by ';'\n"
            "velmora: rows.csv:1: warning: speed \"1200\" is not 3, 12 or 24 (300, 1200, 2400 "
            "baud)\n"
            "velmora: rows.csv:1: warning: phone number \"555-1234\" is not seven digits (no area "
            "code)\n");
  EXPECT_TRUE(scriptFilesIn(dir).empty());
  const Outcome strict = runCsv(rows, {"--strict"});
  EXPECT_EQ(strict.exitStatus, 1);
  EXPECT_EQ(strict.output, "000E0002.SCR  14/2\n1 script written, 1 row refused\n");
  EXPECT_EQ(strict.errors,
            "velmora: rows.csv: fields separated by ';'\n"
            "velmora: rows.csv:1: speed \"1200\" is not 3, 12 or 24 (300, 1200, 2400 baud); phone "
            "number \"555-1234\" is not seven digits (no area code)\n");
  EXPECT_EQ(scriptFilesIn(dir), std::vector<std::string>{"000E0002.SCR"});
}

// Standard output closed or full: the run fails with the reason, as the other write errors do.
TEST_F(CsvModeTest, AStandardOutputThatCannotBeWrittenFails) {
  if (std::getenv("VELMORA_PROGRAM") != nullptr) GTEST_SKIP() << "a Linux shell's redirections";
  writeFile(dir / "rows.csv", "13,19,12,NJNEW,5551234\n");
  const std::pair<const char*, std::string> cases[] = {
      {">&-", "velmora: write error: Bad file descriptor\n"},
      {">/dev/full", "velmora: write error: No space left on device\n"},
  };
  for (const auto& [redirection, errors] : cases) {
    SCOPED_TRACE(redirection);
    const Outcome result = runProgram(
        dir, std::nullopt,
        {{"sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirection}, {"--csv", "rows.csv"}});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, errors);
  }
}

// A CSV of a million rows through a FIFO that is fed slowly: the first script is written before
// the rest of the file is sent, and the run's memory does not grow with the file.
TEST_F(CsvModeTest, RowsAreWrittenAsTheyArrive) {
  if (std::getenv("VELMORA_PROGRAM") != nullptr) GTEST_SKIP() << "a Linux FIFO";
  const TemporaryDirectory scratch;
  const OnFifo started = startOnFifo(scratch);
  const pid_t pid = started.pid;
  const int writer = started.writer;
  ASSERT_GE(writer, 0);
  const auto send = [writer](const std::string& bytes) {
    return write(writer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  ASSERT_TRUE(send("net,node,speed,access,phone\r\n13,19,12,NJNEW,5551234\r\n"));
  bool early = false;
  for (int wait = 0; wait < 1000 && !early; ++wait) {
    early = fs::exists(dir / "000D0013.SCR");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(early) << "no script while the FIFO is open";
  // Empty rows padded with blanks: the million rows are some 50 MB, which a reader that kept the
  // file would hold.
  const auto emptyRows = [](int count) {
    std::string rows;
    for (int i = 0; i < count; ++i) rows += ",,,," + std::string(44, ' ') + "\r\n";
    return rows;
  };
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(send(emptyRows(10000)));
  ASSERT_TRUE(send(emptyRows(9997) + "14,2,24,CAOAK,5559876\r\n"));
  close(writer);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(scratch.path() / "output"),
            "000D0013.SCR  13/19\n000E0002.SCR  14/2\n2 scripts written, 999997 empty rows "
            "skipped\n");
  // The same program on a file of one row, for the memory that does not depend on the file.
  writeFile(scratch.path() / "one.csv", "13,19,12,NJNEW,5551234\r\n");
  const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t small = startProgram(
      dir, none, none, {{}, {"--csv", (scratch.path() / "one.csv").string(), "--dry-run"}, none});
  close(none);
  rusage smallUsage{};
  ASSERT_EQ(wait4(small, &status, 0, &smallUsage), small);
  EXPECT_LE(usage.ru_maxrss - smallUsage.ru_maxrss, 16 * 1024)
      << "peak memory in KiB: " << usage.ru_maxrss << " against " << smallUsage.ru_maxrss;
}

// A termination request while the rows of a FIFO are awaited ends the run at once, by its
// signal, with the lines of the scripts written so far on standard output.
TEST_F(CsvModeTest, ATerminationRequestEndsTheWaitForRows) {
  if (std::getenv("VELMORA_PROGRAM") != nullptr) GTEST_SKIP() << "a Linux FIFO";
  const TemporaryDirectory scratch;
  const OnFifo started = startOnFifo(scratch);
  const pid_t pid = started.pid;
  const int writer = started.writer;
  ASSERT_GE(writer, 0);
  const std::string row = "13,19,12,NJNEW,5551234\r\n";
  ASSERT_EQ(write(writer, row.data(), row.size()), static_cast<ssize_t>(row.size()));
  for (int wait = 0; wait < 1000 && !fs::exists(dir / "000D0013.SCR"); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait for more
  kill(pid, SIGTERM);
  EXPECT_EQ(waitForExit(pid, std::chrono::seconds(5)), 128 + SIGTERM);
  close(writer);
  EXPECT_EQ(readFile(scratch.path() / "output"), "000D0013.SCR  13/19\n");
}

// Without config.qx nothing is written: the cause, and no dialogue or help screen.
TEST_F(CsvModeTest, ACredentialsFailureWritesNothing) {
  fs::remove(dir / "config.qx");
  const Outcome result = runCsv("13,19,12,NJNEW,5551234\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "velmora: config.qx: not found in " + directoryAsShown(dir) + "\n");
  EXPECT_TRUE(scriptFilesIn(dir).empty());
}

// Random printable answers of 0 to 255 bytes: every row the CSV mode writes is written byte for
// byte the same by the dialogue fed its five answers through a pipe, to the same file; and a
// row it refuses makes the dialogue ask again or fail, never write that pass. With each
// separator, found from the first line, and with CR LF and CR alone as line ends.
TEST_F(CsvModeTest, TheScriptsAreThoseOfTheDialogue) {
  RandomAnswers random(20261225);
  struct Form {
    char separator;
    const char* lineEnd;
  };
  for (const Form form : {Form{',', "\r\n"}, Form{';', "\r\n"}, Form{'\t', "\r\n"}, Form{',', "\r"},
                          Form{';', "\r"}}) {
    SCOPED_TRACE(std::string("separator ") + form.separator + ", line end " +
                 (form.lineEnd[1] == '\n' ? "CR LF" : "CR"));
    for (const auto& script : scriptFilesIn(dir)) fs::remove(dir / script);
    std::vector<std::vector<std::string>> passes;
    std::string rows;
    for (int i = 0; i < 400; ++i) {
      passes.push_back(random.pass());
      rows += random.csvRow(passes.back(), form.separator, form.lineEnd);
    }
    const Outcome csv = runCsv(rows);
    const std::set<int> refusedLines = refusedLinesOf(csv.errors);
    std::string dialogueAnswers;
    std::vector<std::vector<std::string>> refused;
    for (size_t i = 0; i < passes.size(); ++i) {
      if (refusedLines.count(static_cast<int>(i) + 1) != 0) {
        refused.push_back(passes[i]);
      } else {
        dialogueAnswers += answers(passes[i]);
      }
    }
    ASSERT_GT(passes.size() - refused.size(), 200U) << csv.errors;
    ASSERT_GT(refused.size(), 20U);
    const TemporaryDirectory other;
    writeFile(other.path() / "config.qx", kConfig);
    const Outcome dialogue = runProgram(other.path(), dialogueAnswers);
    EXPECT_EQ(dialogue.exitStatus, 0) << dialogue.errors;
    const std::vector<std::string> names = scriptFilesIn(dir);
    EXPECT_EQ(names, scriptFilesIn(other.path()));
    for (const std::string& name : names) {
      EXPECT_EQ(readFile(dir / name), readFile(other.path() / name)) << name;
    }
    // Refused rows other than a repeated address: the dialogue writes no script for the pass.
    int checked = 0;
    for (const auto& pass : refused) {
      if (checked == 20) break;
      const TemporaryDirectory alone;
      writeFile(alone.path() / "config.qx", kConfig);
      const Outcome single = runProgram(alone.path(), answers(pass));
      const std::vector<std::string> written = scriptFilesIn(alone.path());
      if (!written.empty() && names.end() != std::find(names.begin(), names.end(), written[0])) {
        continue;  // a row refused as a repeated address
      }
      ++checked;
      EXPECT_TRUE(written.empty())
          << pass[0] << "," << pass[1] << "," << pass[2] << "," << pass[3] << "," << pass[4];
    }
  }
}

}  // namespace
