// --list and --refresh run as users run them: on directories of scripts made by the dialogue
// through a pipe and by --csv, next to files that only look like scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/random_answers.h"
#include "tests/support/run_program.h"

namespace {

using namespace velmora_test;

const std::string kNewConfig = "ABC123\r\nNEWPASS1\r\n\x1a";

bool underWine() { return programUnderTest().ends_with("velmora-wine"); }

// The script of the old credentials with the password that kNewConfig gives.
std::string withNewPassword(std::string script) {
  const std::string old = "\r\n|PASSWORD = |SECRET99\r\n";
  const size_t at = script.find(old);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) script.replace(at, old.size(), "\r\n|PASSWORD = |NEWPASS1\r\n");
  return script;
}

// The script files of a directory and their bytes.
std::map<std::string, std::string> scriptsIn(const fs::path& dir) {
  std::map<std::string, std::string> scripts;
  for (const std::string& name : scriptFilesIn(dir)) scripts[name] = readFile(dir / name);
  return scripts;
}

// The names that the lines of standard error name, "velmora: NAME: cause".
std::map<std::string, std::string> causesIn(const std::string& errors) {
  std::map<std::string, std::string> causes;
  size_t start = 0;
  for (size_t end = errors.find('\n'); end != std::string::npos; end = errors.find('\n', start)) {
    const std::string line = errors.substr(start, end - start);
    start = end + 1;
    EXPECT_TRUE(line.starts_with("velmora: ")) << line;
    if (line.find(": warning: ") != std::string::npos) continue;  // a script written all the same
    const size_t colon = line.find(": ", 9);
    causes[line.substr(9, colon - 9)] = line.substr(colon + 2);
  }
  return causes;
}

class ScriptListingTest : public ::testing::Test {
 protected:
  ScriptListingTest() { writeFile(dir / "config.qx", kConfig); }

  Outcome velmora(std::vector<std::string> arguments, const fs::path& in,
                  const std::optional<std::string>& input = std::nullopt) {
    Outcome outcome = runProgram(in, input, {{}, std::move(arguments)});
    outcome.output = withLineFeeds(outcome.output);
    outcome.errors = withLineFeeds(outcome.errors);
    return outcome;
  }
  Outcome velmora(std::vector<std::string> arguments) { return velmora(std::move(arguments), dir); }

  // Scripts written by --csv from rows, the file of the rows left outside the directory.
  void writeByCsv(const std::string& rows) {
    const TemporaryDirectory scratch;
    writeFile(scratch.path() / "rows.csv", rows);
    const Outcome csv = velmora({"--csv", (scratch.path() / "rows.csv").string()});
    ASSERT_EQ(csv.exitStatus, 0) << csv.errors;
  }

  // Scripts written by the dialogue, through a pipe, for random answers: those of the passes
  // that the CSV mode takes too, so that no pass is asked again or ends the run.
  void writeRandomByDialogue(uint32_t seed, int passes) {
    RandomAnswers random(seed);
    std::vector<std::vector<std::string>> all;
    std::string rows;
    for (int i = 0; i < passes; ++i) {
      all.push_back(random.pass());
      rows += random.csvRow(all.back());
    }
    const TemporaryDirectory scratch;
    writeFile(scratch.path() / "config.qx", kConfig);
    writeFile(scratch.path() / "rows.csv", rows);
    const Outcome csv = velmora({"--csv", "rows.csv"}, scratch.path());
    const std::set<int> refusedLines = refusedLinesOf(csv.errors);
    std::string taken;
    for (size_t i = 0; i < all.size(); ++i) {
      if (refusedLines.count(static_cast<int>(i) + 1) == 0) taken += answers(all[i]);
    }
    const Outcome dialogue = runProgram(dir, taken);
    ASSERT_EQ(dialogue.exitStatus, 0) << dialogue.errors;
  }

  TemporaryDirectory directory;
  const fs::path& dir = directory.path();
};

// Every kind of file a directory holds under a script's name: the scripts of the dialogue and of
// --csv are listed, whatever their values, in the form --csv gives back; the others are named
// and left out, and only the names of scripts are looked at.
TEST_F(ScriptListingTest, EachScriptIsListedAndEveryOtherFileNamed) {
  const std::string dialogue = "13\r19\r12\rNJNEW\r5551234\r20\r8\r12\rNJ\x01NEW\r5551234\r";
  ASSERT_EQ(runProgram(dir, dialogue).exitStatus, 0);
  writeByCsv(
      "14,2,9600,\"\"\"  CAOAK \"\"\",555-9876\n"          // a speed the prompt does not offer
      "15,3,,,\n"                                          // empty answers: line 4 is "~C D//,"
      "16,4,12,NJ\"NEW,5551234\n"                          // a quote inside the access code
      "17,5,12,\"\"\"NJ,NEW\"\"\",5551234\n"               // a comma in it, before the "/"
      "18,6,12,NJ/NEW,5551234\n"                           // a "/" in it: two readings
      "19,7,\"\"\"12,5\"\"\",NJNEW,5551234\n"              // a comma in the speed: two readings
      "21,9,3,\"\"\"NJ;NEW \"\"\",\"\"\" 5551234\"\"\"\n"  // ";" and blanks at the ends
      "26,10,24,NJNEW,5551234\n");                         // renamed to lower case below
  fs::rename(dir / "001A000A.SCR", dir / "001a000a.scr");
  const std::string njScript = readFile(dir / "000D0013.SCR");
  writeFile(dir / "00000001.SCR", "ATDT5551234\r\nWAIT CONNECT\r\n");  // another program's
  std::string edited = njScript;
  edited.replace(edited.find("|~ATZ"), 5, "|~ATZ0");
  writeFile(dir / "00000002.SCR", edited);
  writeFile(dir / "00000003.SCR", njScript + "|HANGUP\r\n");
  writeFile(dir / "00000004.SCR", "");
  fs::create_directory(dir / "00000005.SCR");
  writeFile(dir / "00000006.SCR", script("NJNEW/12", "ABC123", "SECRET99", "555\r\n1234"));
  for (const char* other : {"README.SCR", "000D0013.SCR~", "0000013.SCR", "000D0013.TXT"})
    writeFile(dir / other, njScript);

  const Outcome listed = velmora({"--list"});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_EQ(listed.output,
            "net,node,speed,access code,phone\n"
            "13,19,12,NJNEW,5551234\n"
            "14,2,9600,\"\"\"  CAOAK \"\"\",555-9876\n"
            "15,3,,,\n"
            "16,4,12,\"NJ\"\"NEW\",5551234\n"
            "17,5,12,\"\"\"NJ,NEW\"\"\",5551234\n"
            "21,9,3,\"\"\"NJ;NEW \"\"\",\"\"\" 5551234\"\"\"\n"
            "26,10,24,NJNEW,5551234\n");
  const std::map<std::string, std::string> causes = causesIn(listed.errors);
  std::map<std::string, std::string> expected = {
      {"00000001.SCR", "line 4 is not a dial line"},
      {"00000002.SCR", "line 7 is not as velmora writes it"},
      {"00000003.SCR", "bytes after the end of the script"},
      {"00000004.SCR", "empty, not a script"},
      {"00000006.SCR", "line 11 is not as velmora writes it"},  // "\r\n" in the phone
      {"00120006.SCR", "line 4 is ambiguous: a '/' or ',' in the access code, the speed or the id"},
      {"00130007.SCR", "line 4 is ambiguous: a '/' or ',' in the access code, the speed or the id"},
      {"00140008.SCR", "the access code holds a control character, which no CSV row gives"},
  };
  // The directory is named with the system's own words.
  ASSERT_TRUE(causes.contains("00000005.SCR")) << listed.errors;
  expected["00000005.SCR"] = causes.at("00000005.SCR");
  EXPECT_EQ(causes, expected) << listed.errors;

  // The same from elsewhere, with -C; nothing of the directory has changed.
  const std::map<std::string, std::string> before = scriptsIn(dir);
  const Outcome elsewhere = velmora({"-C", dir.filename().string(), "--list"}, dir.parent_path());
  EXPECT_EQ(elsewhere.output, listed.output);
  EXPECT_EQ(elsewhere.errors, listed.errors);
  EXPECT_EQ(scriptsIn(dir), before);
}

// Where two files differ only in case, the one the look-up takes is the one listed.
TEST_F(ScriptListingTest, OfNamesThatDifferInCaseTheLookUpsIsListed) {
  if (underWine()) GTEST_SKIP() << "Windows has one file of a name in any case";
  writeByCsv("13,19,12,NJNEW,5551234\n");
  writeFile(dir / "000d0013.scr", "an older file");
  writeFile(dir / "000D0013.scr", "another one");
  const Outcome listed = velmora({"--list"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
  EXPECT_EQ(listed.output, "net,node,speed,access code,phone\n13,19,12,NJNEW,5551234\n");
}

// A pipe or a device of a script's name is named, not waited for or read for ever.
TEST_F(ScriptListingTest, APipeOrADeviceIsNamedAndLeftOut) {
  if (underWine()) GTEST_SKIP() << "Windows has no pipes or devices in a directory";
  ASSERT_EQ(mkfifo((dir / "00000001.SCR").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "00000002.SCR");
  const Outcome listed = velmora({"--list"});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_EQ(listed.output, "net,node,speed,access code,phone\n");
  EXPECT_EQ(listed.errors,
            "velmora: 00000001.SCR: empty, not a script\n"
            "velmora: 00000002.SCR: longer than any script\n");
}

// The round trip on a few hundred scripts of random answers: --list, then --csv of its output in
// an empty directory, writes every listed script again byte for byte; a script left out is one
// whose line 4 has two readings or whose values a CSV row cannot give.
TEST_F(ScriptListingTest, ListingThenCsvWritesTheSameScripts) {
  writeRandomByDialogue(20270104, 700);
  const std::map<std::string, std::string> made = scriptsIn(dir);
  const Outcome listed = velmora({"--list"});
  const std::map<std::string, std::string> causes = causesIn(listed.errors);
  for (const auto& [name, cause] : causes) {
    EXPECT_TRUE(cause.starts_with("line 4 is ambiguous") ||
                cause.ends_with("cannot be written as a CSV field"))
        << name << ": " << cause;
  }
  EXPECT_EQ(listed.exitStatus, causes.empty() ? 0 : 1);
  const TemporaryDirectory again;
  writeFile(again.path() / "config.qx", kConfig);
  writeFile(again.path() / "systems.csv", listed.output);
  const Outcome csv = velmora({"--csv", "systems.csv"}, again.path());
  EXPECT_EQ(csv.exitStatus, 0) << csv.errors;
  const std::map<std::string, std::string> written = scriptsIn(again.path());
  ASSERT_GT(written.size(), 250U);
  EXPECT_EQ(written.size() + causes.size(), made.size());
  for (const auto& [name, bytes] : written) EXPECT_EQ(bytes, made.at(name)) << name;
  for (const auto& [name, cause] : causes) EXPECT_FALSE(written.contains(name)) << name;
}

// A new password: --refresh gives it to every script it can read back, a script of a lower-case
// name too, which keeps its name, and changes nothing else of any script; those left out stay as
// they were.
TEST_F(ScriptListingTest, TheRefreshGivesEveryScriptTheNewPassword) {
  writeRandomByDialogue(20270105, 500);
  const std::map<std::string, std::string> made = scriptsIn(dir);
  writeByCsv("1000,1000,12,NJNEW,5551234\n");
  const std::string lowerCase = readFile(dir / "03E803E8.SCR");
  fs::rename(dir / "03E803E8.SCR", dir / "03e803e8.scr");
  writeFile(dir / "config.qx", kNewConfig);
  const Outcome refreshed = velmora({"--refresh"});
  const std::map<std::string, std::string> causes = causesIn(refreshed.errors);
  EXPECT_EQ(refreshed.exitStatus, causes.empty() ? 0 : 1);
  EXPECT_EQ(readFile(dir / "03e803e8.scr"), withNewPassword(lowerCase));
  const std::string summary =
      refreshed.output.substr(refreshed.output.rfind('\n', refreshed.output.size() - 2) + 1);
  EXPECT_TRUE(
      summary.starts_with(std::to_string(made.size() + 1 - causes.size()) + " scripts written"))
      << refreshed.output;
  ASSERT_GT(made.size() - causes.size(), 150U);
  const std::map<std::string, std::string> now = scriptsIn(dir);
  ASSERT_EQ(now.size(), made.size());
  for (const auto& [name, bytes] : made) {
    EXPECT_EQ(now.at(name), causes.contains(name) ? bytes : withNewPassword(bytes)) << name;
  }
}

// The dry run names each script with what changes of its credentials, never the credentials
// themselves, and writes nothing.
TEST_F(ScriptListingTest, TheDryRunTellsWhichCredentialsChange) {
  const std::pair<std::string, std::string> made[] = {
      {"ABC123\r\nSECRET99\r\n", "13,19,12,NJNEW,5551234\n"},
      {"OTHER1\r\nNEWPASS1\r\n", "14,2,24,CAOAK,5559876\n"},
      {"ABC123\r\nNEWPASS1\r\n", "1,1,3,NYNYC,5550000\n"},
      {"OLDID\r\nOLDPASS\r\n", "2,2,3,NYNYC,5550000\n"},
  };
  for (const auto& [config, row] : made) {
    writeFile(dir / "config.qx", config);
    writeByCsv(row);
  }
  writeFile(dir / "00000009.SCR", "ATDT5551234\r\n");
  writeFile(dir / "config.qx", kNewConfig);
  const std::map<std::string, std::string> before = scriptsIn(dir);
  const Outcome dry = velmora({"--refresh", "--dry-run"});
  EXPECT_EQ(dry.exitStatus, 1);
  EXPECT_EQ(dry.output,
            "would rewrite 00010001.SCR  1/1 (same credentials)\n"
            "would rewrite 00020002.SCR  2/2 (new id and password)\n"
            "would rewrite 000D0013.SCR  13/19 (new password)\n"
            "would rewrite 000E0002.SCR  14/2 (new id)\n"
            "4 scripts would be written\n");
  EXPECT_EQ(dry.errors, "velmora: 00000009.SCR: line 4 is not a dial line\n");
  for (const char* secret : {"SECRET99", "NEWPASS1", "OLDPASS"}) {
    EXPECT_EQ(dry.output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(dry.errors.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(scriptsIn(dir), before);
}

// What the modes need: --list reads no config.qx, --refresh fails without one and writes
// nothing; the modes exclude each other.
TEST_F(ScriptListingTest, TheModesAndTheirFaults) {
  fs::remove(dir / "config.qx");
  const Outcome empty = velmora({"--list"});
  EXPECT_EQ(empty.exitStatus, 0);
  EXPECT_EQ(empty.output, "net,node,speed,access code,phone\n");
  EXPECT_EQ(empty.errors, "");
  writeFile(dir / "000D0013.SCR", script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  const Outcome refresh = velmora({"--refresh"});
  EXPECT_EQ(refresh.exitStatus, 1);
  EXPECT_EQ(refresh.output, "");
  EXPECT_EQ(refresh.errors, "velmora: config.qx: not found in " + directoryAsShown(dir) + "\n");
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"--list", "--refresh"},
       "velmora: options '--csv', '--list' and '--refresh' exclude "
       "each other\n"},
      {{"--list", "--csv", "x.csv"},
       "velmora: options '--csv', '--list' and '--refresh' "
       "exclude each other\n"},
      {{"--list", "--dry-run"}, "velmora: option '--dry-run' goes with '--csv' or '--refresh'\n"},
  };
  for (const auto& [arguments, error] : wrong) {
    const Outcome outcome = velmora(arguments);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.errors, error + "Try 'velmora --help'.\n");
  }
}

// A refresh ended by SIGTERM at a random moment leaves every script whole, with the old
// credentials or the new; run again, it finishes the rest.
TEST_F(ScriptListingTest, ARefreshStoppedAnywhereLeavesEveryScriptWhole) {
  if (underWine()) GTEST_SKIP() << "SIGTERM reaches Wine, not the program";
  std::string rows;
  for (int i = 0; i < 400; ++i) rows += std::to_string(i) + ",1,12,NJNEW,5551234\n";
  std::mt19937 random(20270106);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeFile(dir / "config.qx", kConfig);
    writeByCsv(rows);
    const std::map<std::string, std::string> old = scriptsIn(dir);
    writeFile(dir / "config.qx", kNewConfig);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = startProgram(dir, input, output, {{}, {"--refresh"}, output});
    close(input);
    close(output);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    kill(pid, SIGTERM);
    const int status = waitForExit(pid);
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
    const auto expectScripts = [&](bool oldOnesToo) {
      const std::map<std::string, std::string> now = scriptsIn(dir);
      ASSERT_EQ(now.size(), old.size());
      for (const auto& [name, was] : old) {
        ASSERT_TRUE(now.contains(name)) << name;
        const std::string& bytes = now.at(name);
        EXPECT_TRUE(bytes == withNewPassword(was) || (oldOnesToo && bytes == was))
            << name << ": " << bytes;
      }
    };
    expectScripts(true);
    const Outcome again = velmora({"--refresh"});
    EXPECT_EQ(again.exitStatus, 0) << again.errors;
    expectScripts(false);
  }
}

}  // namespace
