// The built program run the way a user runs it in batch: a temporary directory with a
// config.qx, standard input from a file of answers, standard output to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/run_program.h"
#include "velmora_version.h"

namespace {

using namespace velmora_test;

class ProgramTest : public ::testing::Test {
 protected:
  // Runs the program in dir with the answers on standard input and standard output in a file.
  Outcome run(const std::string& answers) { return runProgram(dir, answers); }

  std::vector<std::string> scriptFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename();
      if (name != "config.qx") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryDirectory directory;
  const fs::path& dir = directory.path();
};

TEST_F(ProgramTest, TypicalPassWritesTheScriptAndReports) {
  writeFile(dir / "config.qx", kConfig);
  const Outcome result = run(answers({"13", "19", "12", "NJNEW", "5551234"}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output,
            kBanner + pass({"13", "19", "12", "NJNEW", "5551234"}, " 13/ 19", "000D0013.SCR") +
                "\r\n" + kNetPrompt + kHelpScreen);
  const std::string file = readFile(dir / "000D0013.SCR");
  EXPECT_EQ(file.size(), 158u);
  EXPECT_EQ(file, script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
  // The Windows program gives the file an access list for its owner alone, which Wine shows
  // as owner and group bits: others get no access either way.
  const fs::perms permissions = fs::status(dir / "000D0013.SCR").permissions();
  if (programUnderTest() == VELMORA_BINARY) {
    EXPECT_EQ(permissions, fs::perms::owner_read | fs::perms::owner_write);
  } else {
    EXPECT_EQ(permissions & (fs::perms::owner_all | fs::perms::others_all),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(ProgramTest, SecondPassForTheSameNodeReplacesTheFirstFileWhole) {
  writeFile(dir / "config.qx", kConfig);
  const Outcome result = run(
      answers({"13", "19", "2400-long-speed-text", "NJNEW", "5551234", "13", "19", "3", "NY", ""}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0013.SCR"});
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), script("NY/3", "ABC123", "SECRET99", ""));
}

TEST_F(ProgramTest, AnExistingLowerCaseFileIsTheOneReplaced) {
  writeFile(dir / "config.qx", kConfig);
  writeFile(dir / "000d0013.scr", std::string(1000, 'x'));
  run(answers({"13", "19", "12", "NJNEW", "5551234"}));
  EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000d0013.scr"});
  EXPECT_EQ(readFile(dir / "000d0013.scr"), script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
}

struct NumberCase {
  const char* net;
  const char* node;
  const char* label;  // empty: the net or node cannot name a file
  const char* fileName;
};

// Labels and file names, through the net and node prompts.
TEST_F(ProgramTest, NetAndNodeGiveLabelAndFileName) {
  const NumberCase cases[] = {
      {"13", "19", " 13/ 19", "000D0013.SCR"},
      {"0", "0", " 0/ 0", "00000000.SCR"},
      {"", "", " 0/ 0", "00000000.SCR"},
      {"65535", "65535", " 65535/ 65535", "FFFFFFFF.SCR"},
      {"13.5", "19", " 13.5/ 19", "000E0013.SCR"},
      {"12.5", "19", " 12.5/ 19", "000C0013.SCR"},
      {"&H1F", "1", " 31/ 1", "001F0001.SCR"},
      {"1 3", "19", " 13/ 19", "000D0013.SCR"},
      {"13 14", "+13", " 1314/ 13", "0522000D.SCR"},
      {" 13 ", "013", " 13/ 13", "000D000D.SCR"},
      {"13 !", "13#", " 13/ 13", "000D000D.SCR"},
      {"13%", "13&", " 13/ 13", "000D000D.SCR"},
      {"1.3E1", "1.3e+1", " 13/ 13", "000D000D.SCR"},
      {"130E-1", "1.3D1", " 13/ 13", "000D000D.SCR"},
      {".5", "&h1f", " .5/ 31", "0000001F.SCR"},
      {"&O17", "&17", " 15/ 15", "000F000F.SCR"},
      {"&HFFFF&", "&H8000&", " 65535/ 32768", "FFFF8000.SCR"},
      {"E5", ".", " 0/ 0", "00000000.SCR"},
      {"-", "1E-50", " 0/ 0", "00000000.SCR"},
      {"-0.5", "65535.4", "-.5/ 65535.4", "0000FFFF.SCR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.net) + " / " + c.node);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", kConfig);
    const Outcome result = run(answers({c.net, c.node, "12", "NJNEW", "5551234"}));
    EXPECT_EQ(result.output,
              kBanner + pass({c.net, c.node, "12", "NJNEW", "5551234"}, c.label, c.fileName) +
                  "\r\n" + kNetPrompt + kHelpScreen);
    EXPECT_EQ(scriptFiles(), std::vector<std::string>{c.fileName});
  }
}

// A rounded net or node that does not fit four hexadecimal digits ends the run right after the
// speed prompt: the access code is never asked and no file is written.
TEST_F(ProgramTest, NumbersOutOfRangeEndAfterTheSpeedPrompt) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"65536", "1", "net number 65536 does not"},
      {"-1", "1", "net number -1 does not"},
      {"1", "65536", "node number 65536 does not"},
      {"3E+09", "1", "net number 3E+09 does not"},
      {"-13", "1", "net number -13 does not"},
      {"&HFFFF", "1", "net number -1 does not"},
      {"&H10000", "1", "net number 65536 does not"},
      {"65535.5", "1", "net number 65535.5 does not"},
      {"1", "3E+09", "node number 3E+09 does not"},
      {"2147483648", "-1", "net number 2.147484E+09 and node number -1 do not"},
  };
  for (const auto& [net, node, cause] : cases) {
    SCOPED_TRACE(std::string(net) + " / " + node);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", kConfig);
    const Outcome result = run(answers({net, node, "12", "NJNEW", "5551234"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, "velmora: " + std::string(cause) + " fit four hexadecimal digits\n");
    EXPECT_EQ(result.output, kBanner + "\r\n" + kNetPrompt + net + "\r\n" + kNodePrompt + node +
                                 "\r\n" + kSpeedPrompt + "12\r\n" + kHelpScreen);
    EXPECT_TRUE(scriptFiles().empty());
  }
}

// A refused line is answered with the redo request (with the failure's message, if any) and the
// same prompt again; the value comes from the next accepted line.
TEST_F(ProgramTest, RefusedEntriesAreAskedAgain) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", ""},
      {"13abc", ""},
      {"13,14", ""},
      {"13-", ""},
      {"--13", ""},
      {"1.5%", "Type mismatch"},
      {"40000%", "Type mismatch"},
      {"1E39", "Overflow"},
      {"1E400", "Overflow"},
  };
  for (const auto& [refused, message] : cases) {
    SCOPED_TRACE(refused);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", kConfig);
    const Outcome result = run(answers({refused, "13", "19", "12", "NJNEW", "5551234"}));
    EXPECT_EQ(result.exitStatus, 0);
    const std::string redo = std::string("\r\n") + (*message ? std::string("\r\n") + message : "") +
                             "\r\nRedo from start\r\n";
    std::string shownPass = pass({"13", "19", "12", "NJNEW", "5551234"}, " 13/ 19", "000D0013.SCR");
    shownPass.insert(2, kNetPrompt + refused + redo);
    EXPECT_EQ(result.output, kBanner + shownPass + "\r\n" + kNetPrompt + kHelpScreen);
    EXPECT_EQ(scriptFiles(), std::vector<std::string>{"000D0013.SCR"});
  }
}

// Text answers are inserted as typed, blanks around them removed; a comma needs quotes.
TEST_F(ProgramTest, TextEntriesAreInsertedAsTyped) {
  struct TextCase {
    const char* speed;
    const char* access;
    const char* phone;
    const char* dialTarget;
    const char* phoneInScript;
  };
  const TextCase cases[] = {
      {"  12  ", "nj new", "555 1234", "nj new/12", "555 1234"},
      {"\"12,24\"", "\" NJ \"", "\"555", " NJ /12,24", "555"},
      {"", "", "", "/", ""},
      {"ab\"c", "\"q\"   ", "x", "q/ab\"c", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", kConfig);
    run(answers({"13", "19", c.speed, c.access, c.phone}));
    EXPECT_EQ(readFile(dir / "000D0013.SCR"),
              script(c.dialTarget, "ABC123", "SECRET99", c.phoneInScript));
  }
}

TEST_F(ProgramTest, TextEntryWithACommaOrTrailingTextIsRefused) {
  writeFile(dir / "config.qx", kConfig);
  const Outcome result =
      run(answers({"13", "19", "12,24", "\"12\" x", "24", "NJNEW", std::string(255, '7')}));
  const std::string redo = "\r\n\r\nRedo from start\r\n";
  EXPECT_NE(result.output.find(kSpeedPrompt + "12,24" + redo + kSpeedPrompt + "\"12\" x" + redo +
                               kSpeedPrompt + "24\r\n"),
            std::string::npos);
  EXPECT_EQ(readFile(dir / "000D0013.SCR"),
            script("NJNEW/24", "ABC123", "SECRET99", std::string(255, '7')));
}

struct CredentialsCase {
  const char* name;
  std::string config;
  bool readable;  // false: the help screen right after the banner
  std::string id;
  std::string password;
};

TEST_F(ProgramTest, CredentialsFileVariants) {
  const CredentialsCase cases[] = {
      {"CR LF lines", "id1\r\npw1\r\n", true, "id1", "pw1"},
      {"CR LF with Ctrl-Z", "id1\r\npw1\r\n\x1a", true, "id1", "pw1"},
      {"comma", "id1,pw1\r\n", true, "id1", "pw1"},
      {"first line ends with a comma", "id1,\r\npw1\r\n", true, "id1", ""},
      {"quoted", "\"a, b\",\" c \"\r\n", true, "a, b", " c "},
      {"empty first line", "\r\npw1\r\n", true, "", "pw1"},
      {"spaces around", "   id1   \r\n  pw1", true, "id1", "pw1"},
      {"TAB before and after", "\tid1 \t\r\npw1\r\n", true, "id1 \t", "pw1"},
      {"NUL inside", std::string("i\0d1\r\npw1\r\n", 11), true, "id1", "pw1"},
      {"blanks inside", "my id\r\nmy pass word\r\n", true, "my id", "my pass word"},
      {"300-byte field", std::string(300, 'i') + "\r\npw1\r\n", true, std::string(300, 'i'), "pw1"},
      {"CR alone", "id1\rpw1\r", true, "id1", "pw1"},
      {"LF-only lines", "id1\npw1\n", false, "", ""},
      {"only the id", "id1\r\n", false, "", ""},
      {"empty file", "", false, "", ""},
      {"only Ctrl-Z", "\x1a", false, "", ""},
      {"Ctrl-Z before the password", "id1\x1a\r\npw1\r\n", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", c.config);
    const Outcome result = run(answers({"13", "19", "12", "NJNEW", "5551234"}));
    EXPECT_EQ(result.exitStatus, c.readable ? 0 : 1);
    if (!c.readable) {
      expectCauseLine(result.errors, "config.qx: ends before the ");
      EXPECT_EQ(result.output, kBanner + kHelpScreen);
      EXPECT_TRUE(scriptFiles().empty());
    } else {
      EXPECT_EQ(readFile(dir / "000D0013.SCR"), script("NJNEW/12", c.id, c.password, "5551234"));
    }
  }
}

// config.qx as the editors and shells of Linux and Windows write it: the forms that can be read
// give the same credentials; the others are refused with a cause that names the form and the fix.
TEST_F(ProgramTest, ConfigQxInTheFormsEditorsWrite) {
  const std::string kHowToMakeIt = "printf 'ID\\r\\npassword\\r\\n' > config.qx";
  const std::string kUtf16 =
      "config.qx: UTF-16 text: save it as UTF-8, or make it with " + kHowToMakeIt;
  const std::string kLineFeeds =
      "config.qx: ends before the password: its lines end in LF alone; end them with CR LF (" +
      kHowToMakeIt + ") or put a comma between the fields";
  struct Case {
    const char* name;
    std::string config;
    std::string cause;  // empty: read, as id1 and pw1
  };
  const Case cases[] = {
      {"CR LF", "id1\r\npw1\r\n", ""},
      {"comma on one line", "id1,pw1\n", ""},
      {"UTF-8 byte order mark, CR LF", "\xEF\xBB\xBFid1\r\npw1\r\n", ""},
      {"UTF-8 byte order mark, comma", "\xEF\xBB\xBFid1,pw1", ""},
      {"LF", "id1\npw1\n", kLineFeeds},
      {"UTF-8 byte order mark, LF", "\xEF\xBB\xBFid1\npw1\n", kLineFeeds},
      {"UTF-16 LE with its mark",
       std::string("\xFF\xFEi\0d\0\x31\0\r\0\n\0p\0w\0\x31\0\r\0\n\0", 20), kUtf16},
      {"UTF-16 BE with its mark",
       std::string("\xFE\xFF\0i\0d\0\x31\0\r\0\n\0p\0w\0\x31\0\r\0\n", 20), kUtf16},
      {"UTF-16 LE without a mark", std::string("i\0d\0\x31\0\r\0\n\0p\0w\0\x31\0\r\0\n\0", 18),
       kUtf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    writeFile(dir / "config.qx", c.config);
    const Outcome result = run(answers({"13", "19", "12", "NJNEW", "5551234"}));
    if (c.cause.empty()) {
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(readFile(dir / "000D0013.SCR"), script("NJNEW/12", "id1", "pw1", "5551234"));
    } else {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_EQ(result.errors, "velmora: " + c.cause + "\n");
      EXPECT_EQ(result.output, kBanner + kHelpScreen);
      EXPECT_TRUE(scriptFiles().empty());
    }
  }
}

TEST_F(ProgramTest, ConfigFileNameIsMatchedWithoutRegardToCase) {
  writeFile(dir / "CONFIG.QX", "upper\r\npw\r\n");
  run(answers({"1", "2", "12", "NJNEW", "5551234"}));
  EXPECT_EQ(readFile(dir / "00010002.SCR"), script("NJNEW/12", "upper", "pw", "5551234"));
}

TEST_F(ProgramTest, NoCredentialsFileShowsTheHelpScreenBeforeAnyPrompt) {
  const Outcome result = run(answers({"13", "19", "12", "NJNEW", "5551234"}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, "velmora: config.qx: not found in " + directoryAsShown(dir) + "\n");
  EXPECT_EQ(result.output, kBanner + kHelpScreen);
}

TEST_F(ProgramTest, ScriptFileThatCannotBeWrittenShowsTheReportThenTheHelpScreen) {
  writeFile(dir / "config.qx", kConfig);
  writeFile(dir / "000D0013.SCR", "old");
  fs::permissions(dir / "000D0013.SCR", fs::perms::owner_read);
  fs::create_directory(dir / "000D0014.SCR");
  for (const char* node : {"19", "20"}) {
    const Outcome result = run(answers({"13", node, "12", "NJNEW", "5551234"}));
    const std::string label = std::string(" 13/ ") + node;
    EXPECT_EQ(result.output, kBanner + "\r\n" + kNetPrompt + "13\r\n" + kNodePrompt + node +
                                 "\r\n" + kSpeedPrompt + "12\r\n" + kAccessPrompt + "NJNEW\r\n" +
                                 kPhonePrompt + "5551234\r\n\r\nGenerating Script for " + label +
                                 "\r\n" + kHelpScreen);
  }
  EXPECT_EQ(readFile(dir / "000D0013.SCR"), "old");
}

// -C runs the program as if started in its directory, and the paths on the command line are
// taken from there; --config without a slash is found as config.qx is, without regard to case,
// and with one it is the path as given, a pipe included, which is read to its end so that the
// program writing it is not cut short.
TEST_F(ProgramTest, TheDirectoryAndTheCredentialsFileCanBeChosen) {
  const fs::path work = dir / "work";
  fs::create_directories(work / "keys");
  writeFile(work / "CREDS", "upper\r\npw\r\n");
  writeFile(work / "keys" / "mail.txt", "keyed\r\npw2\r\n");
  const std::string pass = answers({"1", "2", "12", "NJNEW", "5551234"});
  writeFile(dir / "answers", pass);
  // The status of the program; the shell waits for a pipe's writer before it ends.
  const auto runWith = [&](const std::string& arguments) {
    const std::string command = "cd '" + dir.string() +
                                "' && exec bash -c \"'" VELMORA_BINARY "' " + arguments +
                                " < answers > out 2> err; s=\\$?; wait \\$!; exit \\$s\"";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(runWith("-C work --config=creds"), 0);
  EXPECT_EQ(readFile(work / "00010002.SCR"), script("NJNEW/12", "upper", "pw", "5551234"));
  EXPECT_EQ(runWith("--directory=work --config keys/mail.txt"), 0);
  EXPECT_EQ(readFile(work / "00010002.SCR"), script("NJNEW/12", "keyed", "pw2", "5551234"));
  EXPECT_FALSE(fs::exists(dir / "00010002.SCR"));
  // The writer of the pipe goes on past the two fields and ends well only if all is read.
  EXPECT_EQ(runWith("-C work --config=<(printf 'piped\\r\\npw3\\r\\n'; head -c 200000 "
                    "/dev/zero | tr '\\\\0' x; echo \\${PIPESTATUS[*]} > writer)"),
            0);
  EXPECT_EQ(readFile(work / "00010002.SCR"), script("NJNEW/12", "piped", "pw3", "5551234"));
  EXPECT_EQ(readFile(dir / "writer"), "0 0\n");
  EXPECT_EQ(runWith("-C work --config=keys/none.txt"), 1);
  EXPECT_EQ(readFile(dir / "err"), "velmora: keys/none.txt: not found in " + work.string() + "\n");
}

// How each end of a batch run reaches its caller: the exit status, and on standard error one
// line with the cause of a failure, nothing else.
TEST_F(ProgramTest, EveryEndTellsItsCallerHowTheRunWent) {
  const std::string pass = answers({"13", "19", "12", "NJNEW", "5551234"});
  struct Case {
    const char* name;
    std::string config;  // empty: none
    std::string answers;
    int exitStatus;
    std::string errors;
  };
  const Case cases[] = {
      {"the break key", kConfig, "13\r12\x03", 0, ""},
      {"the answers end where a pass begins", kConfig, pass, 0, ""},
      {"only line feeds after the last pass", kConfig, pass + "\n\n", 0, ""},
      {"characters at the net prompt", kConfig, pass + "14", 1,
       "the answers ended inside a pass: 0 answers and an unfinished 1st (no carriage return "
       "after \"14\")"},
      {"an editing key at the net prompt", kConfig, pass + "\x15", 1,
       "the answers ended inside a pass: 0 answers and an unfinished 1st"},
      {"a refused net number, then the end", kConfig, pass + "abc\r", 1,
       "the answers ended inside a pass: 0 answers and an unfinished 1st"},
      {"the end at the node prompt", kConfig, "13\r", 1,
       "the answers ended inside a pass: 1 answer and no 2nd"},
      {"a control character in the unfinished answer", kConfig, answers({"13", "19"}) + "1\x01", 1,
       "the answers ended inside a pass: 2 answers and an unfinished 3rd (no carriage return "
       "after \"1\\x01\")"},
      {"a node number out of range", kConfig, answers({"13", "99999", "12"}), 1,
       "node number 99999 does not fit four hexadecimal digits"},
      {"no config.qx", "", pass, 1, "config.qx: not found in " + directoryAsShown(dir)},
      {"a config.qx without the password", "MYID01\r\n", pass, 1,
       "config.qx: ends before the password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    if (!c.config.empty()) writeFile(dir / "config.qx", c.config);
    const Outcome result = run(c.answers);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.errors, c.errors.empty() ? "" : "velmora: " + c.errors + "\n");
  }
}

TEST_F(ProgramTest, BreakAtAPromptEndsTheRunWithoutAFile) {
  writeFile(dir / "config.qx", kConfig);
  const Outcome result =
      run("13\r12\x03"
          "19\r");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kBanner + "\r\n" + kNetPrompt + "13\r\n" + kNodePrompt + "*Break*");
  EXPECT_TRUE(scriptFiles().empty());
}

TEST_F(ProgramTest, InputThatEndsInThePassShowsTheHelpScreen) {
  writeFile(dir / "config.qx", kConfig);
  const Outcome result = run(answers({"13", "19", "12", "NJNEW"}) + "555");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors,
            "velmora: the answers ended inside a pass: 4 answers and an unfinished 5th (no "
            "carriage return after \"555\")\n");
  EXPECT_EQ(result.output, kBanner + "\r\n" + kNetPrompt + "13\r\n" + kNodePrompt + "19\r\n" +
                               kSpeedPrompt + "12\r\n" + kAccessPrompt + "NJNEW\r\n" +
                               kPhonePrompt + kHelpScreen);
  EXPECT_TRUE(scriptFiles().empty());
}

// Line feeds are ignored, so CR LF answer files work too; the editing bytes act on the line.
TEST_F(ProgramTest, RedirectedInputIsEditedByTheKeyTable) {
  writeFile(dir / "config.qx", kConfig);
  // net: "1" then Backspace, "13"; node: "x" Esc "19"; speed: "2" Home "1" (overwrite) End;
  // access: "NJ" Ctrl-R(insert)... typed after Home inserts; phone: "555" Tab "1", a NUL and a
  // Ctrl-Z, which is an ordinary character here.
  const std::string input = std::string("1\b13\r\n") +
                            "x\x1b"
                            "19\r\n" +
                            "22\x0b"
                            "1\x0e\r\n" +
                            "NEW\x0b\x12NJ\r\n" + std::string("555\t1\0\x1a\r\n", 9);
  const Outcome result = run(input);
  EXPECT_EQ(readFile(dir / "000D0013.SCR"),
            script("NJNEW/12", "ABC123", "SECRET99", "555     1\xfe\x1a"));
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(ProgramTest, ClosedOutputPipeDoesNotStopTheFiles) {
  writeFile(dir / "config.qx", kConfig);
  std::string input;
  for (int node = 1; node <= 50; ++node) {
    input += answers({"1", std::to_string(node), "12", "NJNEW", "5551234"});
  }
  const TemporaryDirectory scratch;
  writeFile(scratch.path() / "answers", input);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);  // nobody reads standard output
  const int inputFd = open((scratch.path() / "answers").c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t pid = startProgram(dir, inputFd, pipeFds[1]);
  close(inputFd);
  close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitForExit(pid), 0);
  EXPECT_EQ(scriptFiles().size(), 50u);
  EXPECT_EQ(readFile(dir / "00010032.SCR"), script("NJNEW/12", "ABC123", "SECRET99", "5551234"));
}

// --help and --version answer on standard output, and a failed write of it is status 1; each
// wrong option or argument is named on standard error, its control characters escaped, then the
// hint, with exit status 2; a -C directory that cannot be entered is status 1. Either way the
// dialogue does not start: with a config.qx and a whole pass of answers waiting, no file is
// written.
TEST_F(ProgramTest, ArgumentsAreAnsweredWithoutADialogue) {
  const std::string kTry = "Try 'velmora --help'.\n";
  writeFile(dir / "config.qx", kConfig);
  writeFile(dir / "answers", answers({"13", "19", "12", "NJNEW", "5551234"}));
  struct Case {
    const char* arguments;
    int exitStatus;
    std::string output;  // standard output begins with it
    std::string errors;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: velmora [OPTION]...\n", ""},
      {"-h", 0, "Usage: velmora [OPTION]...\n", ""},
      {"--version", 0,
       "velmora " VELMORA_VERSION
       "\nCopyright (C) 2026 the velmora developers\nLicense MIT: the file LICENSE "
       "that comes with velmora.\nThis is free software: you are free to change and "
       "redistribute it.\nThere is NO WARRANTY, to the extent permitted by law.\n",
       ""},
      {"-V", 0, "velmora " VELMORA_VERSION "\n", ""},
      {"--version > /dev/full", 1, "", "velmora: write error: No space left on device\n"},
      {"--verbose", 2, "", "velmora: unrecognized option '--verbose'\n" + kTry},
      {"-x", 2, "", "velmora: unrecognized option '-x'\n" + kTry},
      {"config.qx", 2, "", "velmora: unexpected argument 'config.qx'\n" + kTry},
      {"--help extra", 2, "", "velmora: unexpected argument 'extra'\n" + kTry},
      {"'' --version", 2, "", "velmora: unexpected argument ''\n" + kTry},
      {"--bad one -- --help", 2, "",
       "velmora: unrecognized option '--bad'\nvelmora: unexpected argument 'one'\n"
       "velmora: unexpected argument '--help'\n" +
           kTry},
      {"--config", 2, "", "velmora: option '--config' needs an argument\n" + kTry},
      {"-C", 2, "", "velmora: option '-C' needs an argument\n" + kTry},
      {"--dry-run", 2, "", "velmora: option '--dry-run' goes with '--csv' or '--refresh'\n" + kTry},
      {"$'\\e]0;x\\a'", 2, "", "velmora: unexpected argument '\\e]0;x\\a'\n" + kTry},
      {"-C nowhere", 1, "", "velmora: nowhere: No such file or directory\n"},
      {"-C 'x: y'", 1, "", "velmora: 'x: y': No such file or directory\n"},
      {"--csv it\\'s", 1, "", "velmora: 'it'\\''s': No such file or directory\n"},
      {"--csv $'a\\x9bb'", 1, "", "velmora: 'a\\x9bb': No such file or directory\n"},
      {"-C . -C nowhere -C deeper", 1, "",
       "velmora: ./nowhere/deeper: No such file or directory\n"},
      {"-C / -C nowhere", 1, "", "velmora: /nowhere: No such file or directory\n"},
      {"-C nowhere -C / --help", 0, "Usage:", ""},
      {"--csv=", 2, "", "velmora: option '--csv' has an empty value\n" + kTry},
      {"--config ''", 2, "", "velmora: option '--config' has an empty value\n" + kTry},
      {"--csv -- -ab", 2, "",
       "velmora: unrecognized option '-a'\nvelmora: unrecognized option '-b'\n" + kTry},
      {"--config=-- --verbose", 2, "", "velmora: unrecognized option '--verbose'\n" + kTry},
      {"--d", 2, "",
       "velmora: option '--d' is ambiguous; possibilities: '--directory' '--dry-run'\n" + kTry},
      {"--c=x", 2, "",
       "velmora: option '--c' is ambiguous; possibilities: '--config' '--csv'\n" + kTry},
      {"--help=all", 2, "", "velmora: option '--help' doesn't allow an argument\n" + kTry},
      {"--config=/dev/stdin", 2, "",
       "velmora: --config names standard input, which holds the answers\n" + kTry},
      {"--config=/dev/stdin --csv - ", 2, "",
       "velmora: --config names standard input, which holds the answers\n" + kTry},
      {"-C .. --config=$(basename $PWD)/answers", 2, "",
       "velmora: --config names standard input, which holds the answers\n" + kTry},
  };
  // The exit status, standard output and standard error of the program run with arguments.
  const auto runWith = [&](const std::string& arguments) {
    // The arguments come last, so that a redirection among them wins.
    const std::string command = "cd '" + dir.string() +
                                "' && exec bash -c \"'" VELMORA_BINARY "' < answers > out 2> err " +
                                arguments + "\"";
    const int status = std::system(command.c_str());
    return std::tuple(WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out"),
                      readFile(dir / "err"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto [status, output, errors] = runWith(c.arguments);
    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(output.substr(0, c.output.size()), c.output);
    if (c.output.empty()) {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_FALSE(fs::exists(dir / "000D0013.SCR"));
  }
  const std::string usage = std::get<1>(runWith("--help"));
  for (const char* topic : {"config.qx", "NNNNMMMM.SCR", "--version", "--directory", "--config",
                            "--csv", "--dry-run", "Exit status", "velmora(1)", "README"}) {
    EXPECT_NE(usage.find(topic), std::string::npos) << topic;
  }
}

}  // namespace
