// The CSV mode run as users run it: the built program on the files a spreadsheet or an editor
// makes, and against the dialogue fed the same answers through a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using namespace velmora_test;

// A Windows program's lines end in CR LF; the messages are the same.
std::string withLineFeeds(std::string text) {
  std::erase(text, '\r');
  return text;
}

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
  std::mt19937 random(20261225);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const auto text = [&]() {
    static const std::string kCharacters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz &+-.'%!#$()*/:;<=>?@";
    static const std::string kRare = ",\"";  // they end or quote a field of the dialogue
    std::string field;
    const int length = pick(0, 3) == 0 ? pick(0, 255) : pick(0, 12);
    for (int i = 0; i < length; ++i) {
      const int kind = pick(0, 400);
      field += kind < 10    ? static_cast<char>(pick(128, 255))
               : kind == 10 ? kRare[static_cast<size_t>(pick(0, 1))]
                            : kCharacters[static_cast<size_t>(pick(0, 79))];
    }
    return field;
  };
  const auto number = [&]() {
    const int value = pick(0, 300);
    switch (pick(0, 7)) {
      case 0: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "&H%X", value);
        return std::string(hex);
      }
      case 1:
        return " " + std::to_string(value) + " ";
      case 2:
        return std::to_string(value) + ".5";
      case 3:
        return std::to_string(value) + "E0";
      case 4:
        return text();
      default:
        return std::to_string(value);
    }
  };
  struct Form {
    char separator;
    const char* lineEnd;
  };
  for (const Form form : {Form{',', "\r\n"}, Form{';', "\r\n"}, Form{'\t', "\r\n"}, Form{',', "\r"},
                          Form{';', "\r"}}) {
    SCOPED_TRACE(std::string("separator ") + form.separator + ", line end " +
                 (form.lineEnd[1] == '\n' ? "CR LF" : "CR"));
    for (const auto& script : scriptFilesIn(dir)) fs::remove(dir / script);
    // A field as CSV writes it: quoted when it must be, or now and then.
    const auto csvField = [&](const std::string& field) {
      if (field.find_first_of(",;\t\"") == std::string::npos && pick(0, 4) != 0) return field;
      std::string quoted = "\"";
      for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    };
    std::vector<std::vector<std::string>> passes;
    std::string rows;
    for (int i = 0; i < 400; ++i) {
      passes.push_back({number(), number(), text(), text(), text()});
      for (size_t f = 0; f < 5; ++f) {
        rows += (f > 0 ? std::string(1, form.separator) : "") + csvField(passes.back()[f]);
      }
      rows += form.lineEnd;
    }
    const Outcome csv = runCsv(rows);
    std::set<int> refusedLines;  // the warnings name rows that are written
    for (size_t at = csv.errors.find("rows.csv:"); at != std::string::npos;
         at = csv.errors.find("rows.csv:", at + 1)) {
      const size_t colon = csv.errors.find(": ", at + 9);
      if (std::isdigit(csv.errors[at + 9]) != 0 &&
          csv.errors.compare(colon, 11, ": warning: ") != 0) {
        refusedLines.insert(std::stoi(csv.errors.substr(at + 9)));
      }
    }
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
