// Fault simulation of whole sessions. A session (start, credentials, two passes that write their
// script files, the end) runs once on the fake platform to learn its calls; then, for every call
// of a kind, it runs again with that call failing, once and from then on, with each DOS refusal
// and critical error the call can give. Every run is checked for what must hold whatever fails:
// it ends, failed with a cause where the help screen or the untrapped path ended it and else
// with exit status 0; the help screen at most once, an untrapped message only in its
// exact form; no channel, handle or intermediate text left; the console given back; and the
// files hold what the report lines promise and nothing that was not written by the run. The CSV
// mode's sessions (the two passes as rows of a file, written and in a dry run) are checked for
// what holds there: no help screen, a failure named, a dry run that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "generator/generator.h"
#include "tests/support/checker.h"
#include "tests/support/fake_platform.h"
#include "tests/support/program_texts.h"
#include "textio/channels.h"
#include "textio/failure.h"
#include "textio/process.h"
#include "textio/text.h"

namespace {

using platform::Call;
using platform::CallRecord;
using platform::DosStatus;
using platform::FakePlatform;
using platform::Fault;
using velmora_test::occurrences;
using velmora_test::script;

struct Pass {
  std::vector<std::string> answers;
  std::string path;    // of its script file on the fake
  std::string report;  // the line that says the file is done
  std::string script;  // what the file must hold once reported done
  bool existed;        // before the run, holding before
  std::string before;
};

// What a session runs: the dialogue, or the CSV mode on the passes as rows of kRowsPath.
enum class Mode : uint8_t { dialogue, csv, csvDryRun };

// One session: how the fake is set up, and its two passes.
struct Shape {
  const char* name;
  bool console;  // keys and screen; else standard input and output redirected
  std::vector<Pass> passes;
  Mode mode = Mode::dialogue;
};

const std::string kConfigPath = "C:\\WORK\\CONFIG.QX";
const std::string kRowsPath = "C:\\WORK\\ROWS.CSV";
const std::string kLongAccessCode(250, 'A');
const std::string kLongPhone(255, '5');

// Both shapes write one new file, then replace an older, longer one. On the screen the second
// script is longer than one 512-byte buffer, so it reaches its file in two writes.
const std::vector<Shape>& shapes() {
  const Pass newFile{{"13", "19", "12", "NJNEW", "5551234"},
                     "C:\\WORK\\000D0013.SCR",
                     "000D0013.SCR Done!",
                     script("NJNEW/12", "ABC123", "SECRET99", "5551234"),
                     false,
                     ""};
  const auto replacing = [](std::vector<std::string> answers, std::string bytes) {
    return Pass{std::move(answers),
                "C:\\WORK\\000D0014.SCR",
                "000D0014.SCR Done!",
                std::move(bytes),
                true,
                std::string(1000, 'x')};
  };
  const Pass batchReplacing =
      replacing({"13", "20", "3", "NY", ""}, script("NY/3", "ABC123", "SECRET99", ""));
  // The same passes reported as the CSV mode reports them.
  const auto asRows = [](std::vector<Pass> passes, bool dryRun) {
    for (Pass& pass : passes) {
      const std::string label = pass.path.substr(pass.path.rfind('\\') + 1) + "  " +
                                pass.answers[0] + "/" + pass.answers[1];
      pass.report = dryRun ? "would write " + label : label + "\n";
    }
    return passes;
  };
  static const std::vector<Shape> all = {
      {"screen",
       true,
       {newFile, replacing({"13", "20", "24", kLongAccessCode, kLongPhone},
                           script(kLongAccessCode + "/24", "ABC123", "SECRET99", kLongPhone))}},
      {"batch", false, {newFile, batchReplacing}},
      {"CSV rows", false, asRows({newFile, batchReplacing}, false), Mode::csv},
      {"CSV rows, dry run", false, asRows({newFile, batchReplacing}, true), Mode::csvDryRun},
  };
  return all;
}

// A screen large enough that nothing scrolls away and no message wraps.
constexpr uint8_t kColumns = 132;
constexpr uint8_t kRows = 120;

// The session's own end: Break at the third net prompt and a key for the key prompt on the
// screen; the end of the answers, with the help screen, in batch.
void setUp(FakePlatform& fake, const Shape& shape) {
  fake.currentDirectoryOfC = "WORK";
  fake.screenAtStart = {kColumns, kRows, 1, 1};
  fake.addFile(kConfigPath, velmora_test::kConfig);
  for (const Pass& pass : shape.passes) {
    if (pass.existed) fake.addFile(pass.path, pass.before);
  }
  if (shape.mode != Mode::dialogue) {
    std::string rows;
    for (const Pass& pass : shape.passes) {
      for (size_t i = 0; i < pass.answers.size(); ++i) rows += (i > 0 ? "," : "") + pass.answers[i];
      rows += "\r\n";
    }
    fake.addFile(kRowsPath, rows);
    fake.redirectInput("");
    fake.redirectOutput();
    return;
  }
  std::string typed;
  for (const Pass& pass : shape.passes) typed += velmora_test::answers(pass.answers);
  if (shape.console) {
    fake.typeText(typed + "\x03");
    fake.pauseTyping(1);  // typed after the flush before the key prompt
    fake.typeText("k");
  } else {
    fake.redirectInput(typed);
    fake.redirectOutput();
  }
}

struct NamedFault {
  const char* name;
  Fault fault;
};

Fault refused(uint16_t code, uint16_t extendedError = 0) {
  return {DosStatus::refused(code), extendedError};
}
Fault critical(uint16_t code, bool onCharDevice = false, uint16_t extendedError = 0) {
  return {DosStatus::critical(code, onCharDevice), extendedError};
}

// Every critical error DOS can hand to interrupt 24h for a call that reaches a disk.
const std::vector<NamedFault> kCriticalErrors = {
    {"write-protected", critical(platform::kWriteProtected)},
    {"unknown unit", critical(platform::kUnknownUnit)},
    {"drive not ready", critical(platform::kDriveNotReady)},
    {"device not ready", critical(platform::kDriveNotReady, true)},
    {"unknown media", critical(platform::kUnknownMedia)},
    {"out of paper", critical(platform::kOutOfPaper, true)},
    {"write fault", critical(platform::kWriteFault)},
    {"general failure", critical(platform::kGeneralFailure)},
    {"critical sharing violation",
     critical(platform::kGeneralFailure, false, platform::kSharingViolation)},
};

const NamedFault kAccessDenied{"access denied", refused(platform::kAccessDenied)};
const NamedFault kInvalidHandle{"invalid handle", refused(platform::kInvalidHandle)};
const NamedFault kInvalidFunction{"invalid function", refused(1)};
const NamedFault kLockViolation{"lock violation",
                                refused(platform::kLockViolation, platform::kLockViolation)};

std::vector<NamedFault> withCriticalErrors(std::vector<NamedFault> refusals) {
  refusals.insert(refusals.end(), kCriticalErrors.begin(), kCriticalErrors.end());
  return refusals;
}

// The refusals and critical errors each kind of call can give.
std::vector<NamedFault> faultsOf(Call call) {
  switch (call) {
    case Call::openFile:
      return withCriticalErrors({
          {"file not found", refused(platform::kFileNotFound)},
          {"path not found", refused(platform::kPathNotFound)},
          {"no free handle", refused(platform::kTooManyOpenFiles)},
          kAccessDenied,
          {"sharing violation", refused(platform::kAccessDenied, platform::kSharingViolation)},
          {"lock violation", refused(platform::kAccessDenied, platform::kLockViolation)},
          {"invalid access", refused(12)},
      });
    case Call::createFile:
      return withCriticalErrors({
          {"file not found", refused(platform::kFileNotFound)},
          {"path not found", refused(platform::kPathNotFound)},
          {"no free handle", refused(platform::kTooManyOpenFiles)},
          kAccessDenied,
          {"directory full", refused(platform::kAccessDenied, platform::kCannotMakeEntry)},
      });
    case Call::closeFile:
      return withCriticalErrors({kInvalidHandle});
    case Call::readFile:
    case Call::writeFile:
      return withCriticalErrors({kAccessDenied, kInvalidHandle, kLockViolation});
    case Call::deviceInformation:
    case Call::setRawMode:
      return {kInvalidFunction, kInvalidHandle};
    case Call::currentDirectory:
      return {{"invalid drive", refused(platform::kInvalidDrive)}};
    case Call::readKey:
      return {{"termination request", refused(0)}};
    case Call::count:
      break;
  }
  return {};
}

std::string callName(Call call) {
  static const char* const names[] = {"openFile",   "createFile",       "closeFile",
                                      "readFile",   "writeFile",        "deviceInformation",
                                      "setRawMode", "currentDirectory", "readKey"};
  return names[static_cast<int>(call)];
}

// What a run showed: the screen's rows and standard output, as lines.
struct Shown {
  std::string screen;  // the rows without trailing blanks, one a line, none after the last text
  std::string output;  // standard output as written
  std::string all;     // both, to look for a text wherever it went
};

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

Shown shownBy(const FakePlatform& fake) {
  Shown shown;
  std::string rows;
  for (uint8_t row = 1; !fake.screen.empty() && row <= fake.screen.size(); ++row) {
    rows += trimmed(fake.screenRow(row)) + "\n";
  }
  shown.screen = rows.substr(0, rows.find_last_not_of('\n') + 1);
  shown.output = fake.outputBytes;
  shown.all = shown.screen + "\n" + shown.output;
  return shown;
}

std::string lastLine(std::string text) {
  for (const std::string end : {"\r\n", "\n"}) {
    while (text.ends_with(end)) text.resize(text.size() - end.size());
  }
  const size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

const std::string kHelpMarker = "***** An ERROR has occurred *****";
const std::string kUntrappedMarker = " in line No line number in module VELMORA  at address ";
const std::string kHelpLastLine = lastLine(velmora_test::kHelpScreen);

// Every message the untrapped path can show.
const std::set<std::string>& untrappedMessages() {
  static const std::set<std::string> messages = [] {
    std::set<std::string> all = {"Out of stack space", "String space corrupt"};
    for (int number = 1; number <= 255; ++number) {
      all.insert(std::string(textio::failureMessage(static_cast<uint8_t>(number))));
    }
    return all;
  }();
  return messages;
}

bool isHexAddress(std::string_view text) {
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return text.size() == 9 && text[4] == ':' && std::all_of(text.begin(), text.begin() + 4, isHex) &&
         std::all_of(text.begin() + 5, text.end(), isHex);
}

// A message of the table, the location pieces, then a segment and an offset.
bool isUntrappedLine(const std::string& line) {
  const size_t marker = line.find(kUntrappedMarker);
  return marker != std::string::npos && untrappedMessages().contains(line.substr(0, marker)) &&
         isHexAddress(std::string_view(line).substr(marker + kUntrappedMarker.size()));
}

// Every untrapped message is a whole line of its exact form, with a line end before and after
// it on standard output.
bool untrappedMessagesWellFormed(const Shown& shown) {
  std::istringstream screen(shown.screen);
  size_t wellFormed = 0;
  for (std::string line; std::getline(screen, line);) {
    if (line.find(kUntrappedMarker) != std::string::npos && !isUntrappedLine(line)) return false;
  }
  for (size_t at = shown.output.find(kUntrappedMarker); at != std::string::npos;
       at = shown.output.find(kUntrappedMarker, at + 1)) {
    const size_t start = shown.output.rfind("\r\n", at);
    const size_t end = shown.output.find("\r\n", at);
    if (start == std::string::npos || end == std::string::npos ||
        !isUntrappedLine(shown.output.substr(start + 2, end - start - 2))) {
      return false;
    }
    ++wellFormed;
  }
  return wellFormed == occurrences(shown.output, kUntrappedMarker);
}

// The ways a run ends, by the last line it showed.
bool isEndLine(const std::string& line) {
  return line == kHelpLastLine || line == "Hit any key to return to system" ||
         line.ends_with("*Break*") || isUntrappedLine(line);
}

// When the struck call fails: once, from then on, or once while every later close fails too,
// which makes the end meet a failure of its own.
enum class Duration : uint8_t { once, fromThenOn, onceThenEveryClose };

struct Strike {
  const Shape* shape;
  Call call;
  int k;  // the k-th call of its kind fails
  NamedFault fault;
  Duration duration;
  CallRecord struck;     // that call in the run without faults
  int closesBefore = 0;  // closeFile calls before it in that run

  bool persistent() const { return duration == Duration::fromThenOn; }
  bool closesKeepFailing() const {
    return duration == Duration::onceThenEveryClose ||
           (duration == Duration::fromThenOn && call == Call::closeFile);
  }
  std::string describe() const {
    static const char* const durations[] = {"once", "from then on", "once, then every close fails"};
    return std::string(shape->name) + ": " + callName(call) + " #" + std::to_string(k) +
           " (handle " + std::to_string(struck.handle) + ") " + fault.name + ", " +
           durations[static_cast<int>(duration)];
  }
};

struct Tally : velmora_test::CheckCount {
  long runs = 0;
  // How the runs ended, beside the session's own end.
  long helpScreens = 0;
  long untrapped = 0;
  long terminated = 0;
};

// A run without faults: what the faulted runs are compared with.
struct CleanRun {
  std::vector<CallRecord> log;
  std::string output;
  std::vector<std::string> files;
};

using velmora_test::Checker;

bool isPrefix(const std::string& prefix, const std::string& of) { return of.starts_with(prefix); }

// Exactly one byte of clean is missing from shown, the rest is unchanged.
bool lacksOneByte(const std::string& shown, const std::string& clean) {
  if (shown.size() + 1 != clean.size()) return false;
  const auto first = static_cast<size_t>(
      std::mismatch(shown.begin(), shown.end(), clean.begin()).first - shown.begin());
  return shown.compare(first, std::string::npos, clean, first + 1) == 0;
}

// The console as it was found: interrupts, Ctrl-Break checking, the cursor's shape, an empty
// last row, and the cursor behind everything shown, where the shell goes on.
void checkConsoleGivenBack(Checker& check, const FakePlatform& fake, const Shown& shown) {
  check(!fake.interruptsTakenOver, "interrupt vectors given back");
  check(fake.breakSetting, "Ctrl-Break checking set back");
  check(fake.cursorShape == platform::CursorShape::original, "cursor shape given back");
  check(trimmed(fake.screenRow(kRows)).empty(), "the last row blank");
  const std::vector<std::string> rows = [&] {
    std::vector<std::string> lines;
    std::istringstream in(shown.screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }();
  const size_t lastRow = rows.size();  // the last row that holds text
  check(lastRow == 0 || fake.cursorRow > lastRow ||
            (fake.cursorRow == lastRow &&
             fake.cursorColumn >= std::min<size_t>(rows.back().size() + 1, kColumns)),
        "the cursor behind everything shown");
}

// A file reported done is complete and exact; any other holds what it held before, or a
// beginning of its new script. A pass begins only after the one before it was done. Gives
// which passes were reported done.
std::vector<bool> checkFiles(Checker& check, const FakePlatform& fake, const Shape& shape,
                             const Shown& shown) {
  std::vector<bool> done;
  for (const Pass& pass : shape.passes) {
    const bool reported = shown.all.find(pass.report) != std::string::npos;
    const std::string bytes = fake.fileBytes(pass.path);
    if (reported) {
      check(bytes == pass.script, pass.report + " and the file is exact");
    } else {
      const bool asBefore =
          pass.existed ? fake.hasFile(pass.path) && bytes == pass.before : !fake.hasFile(pass.path);
      check(asBefore || isPrefix(bytes, pass.script),
            pass.path + " holds its old content or a beginning of its script");
      // The CSV mode goes on with the next row after one it could not write.
      if (shape.mode == Mode::dialogue && !done.empty() && !done.back()) {
        check(asBefore, pass.path + " untouched");
      }
    }
    done.push_back(reported);
  }
  return done;
}

// What must hold of a CSV session whatever fails: no help screen and no untrapped message; a run
// that fails names why, on standard error or in its cause, and one whose standard output failed
// names that; no channel, handle or text left; the files as their lines report them, none
// touched by a dry run.
void checkCsvRun(Checker& check, FakePlatform& fake, const Shape& shape,
                 const textio::Process& process, const Strike* strike, int status) {
  const Shown shown = shownBy(fake);
  check(occurrences(shown.all, kHelpMarker) == 0, "no help screen");
  // An end that meets a failure of its own ends by the untrapped path.
  check(untrappedMessagesWellFormed(shown) && (occurrences(shown.all, kUntrappedMarker) == 0 ||
                                               (strike != nullptr && strike->closesKeepFailing())),
        "an untrapped message only in its exact form, where the closes keep failing");
  const bool failed = fake.outcome == platform::Outcome::failure;
  check(fake.ended && fake.outcome != platform::Outcome::terminated && status == (failed ? 1 : 0) &&
            (!failed || !fake.cause.empty() || !fake.errorBytes.empty()),
        "the outcome and its cause");
  const bool stdoutStruck = strike != nullptr && strike->call == Call::writeFile &&
                            strike->struck.handle == platform::kStandardOutput;
  if (stdoutStruck) {
    check(failed && (fake.cause.starts_with("write error: ") || !fake.errorBytes.empty()),
          "a failed write of standard output named");
  }
  check(process.channels.open.empty(), "no channel left open");
  check(process.pool.slotsTaken == 0, "no intermediate text left");
  if (strike == nullptr || !strike->closesKeepFailing()) {
    check(fake.openHandleCount() == 0, "no DOS handle left open");
  }
  check(!fake.interruptsTakenOver, "interrupt vectors given back");
  if (shape.mode == Mode::csvDryRun) {
    for (const Pass& pass : shape.passes) {
      check(pass.existed ? fake.fileBytes(pass.path) == pass.before : !fake.hasFile(pass.path),
            pass.path + " untouched by the dry run");
    }
  } else {
    checkFiles(check, fake, shape, shown);
  }
}

// Runs the session with the strike (none for the clean run) and checks it.
void runAndCheck(const Shape& shape, const Strike* strike, const CleanRun* clean, Tally& tally,
                 CleanRun* learn = nullptr) {
  FakePlatform fake;
  setUp(fake, shape);
  if (clean != nullptr) fake.callLimit = static_cast<int>(clean->log.size()) * 4 + 1000;
  if (strike != nullptr) {
    fake.failCall(strike->call, strike->k, strike->fault.fault, strike->persistent());
    if (strike->duration == Duration::onceThenEveryClose) {
      fake.failCall(Call::closeFile, strike->closesBefore + 1, critical(platform::kDriveNotReady),
                    true);
    }
  }
  ++tally.runs;
  Checker check(tally, strike != nullptr ? strike->describe() : std::string(shape.name));

  int status = -1;
  std::string escaped;
  textio::Process process(fake);
  try {
    generator::Settings settings;
    if (shape.mode != Mode::dialogue) {
      settings.csv.emplace();
      settings.csv->name = "ROWS.CSV";
      settings.csv->path = kRowsPath;
      settings.csv->dryRun = shape.mode == Mode::csvDryRun;
    }
    status = generator::run(process, settings);
  } catch (const std::exception& error) {
    escaped = error.what();
  }
  if (!check(escaped.empty(), "the run did not end: " + escaped)) return;
  if (shape.mode != Mode::dialogue) {
    checkCsvRun(check, fake, shape, process, strike, status);
    if (learn != nullptr) {
      learn->log = fake.callLog;
      learn->output = fake.outputBytes;
      for (const Pass& pass : shape.passes) learn->files.push_back(fake.fileBytes(pass.path));
      check(status == 0 && fake.outputBytes.find(shape.passes.back().report) != std::string::npos,
            "both rows done");
    }
    return;
  }

  const Shown shown = shownBy(fake);
  // Standard output that fails loses what the run showed: the failing write's byte, or from
  // then on everything.
  const bool stdoutStruck = strike != nullptr && strike->call == Call::writeFile &&
                            strike->struck.handle == platform::kStandardOutput;
  const bool outputLost =
      stdoutStruck || (strike != nullptr && strike->call == Call::writeFile &&
                       strike->persistent() && process.console.outputRedirected);
  const bool terminated = fake.terminationRequest;
  const size_t helpScreens = occurrences(shown.all, kHelpMarker);
  const size_t untrapped = occurrences(shown.all, kUntrappedMarker);

  const size_t netPrompts = occurrences(shown.all, velmora_test::kNetPrompt);
  // In batch the session ends in the help screen of its own, right after the third net prompt.
  const bool ownHelpScreen =
      !shape.console && netPrompts == 3 &&
      shown.all.find(velmora_test::kNetPrompt + velmora_test::kHelpScreen) != std::string::npos;
  tally.helpScreens += helpScreens == 1 && !ownHelpScreen ? 1 : 0;
  tally.untrapped += untrapped > 0 ? 1 : 0;
  tally.terminated += terminated ? 1 : 0;
  // A failure that the help screen or the untrapped path ends fails the run, with a cause, and so
  // does answers that cannot be read; a termination request ends it as such, unless it came at
  // the key prompt, once the end had begun; the end of the answers or a break is a success.
  // Where the output was lost the screen cannot tell which.
  const bool endedByRequest = terminated && shown.all.find("Hit any key") == std::string::npos;
  const bool answersUnreadable = strike != nullptr && strike->call == Call::readFile &&
                                 strike->struck.handle == platform::kStandardInput;
  const platform::Outcome expected =
      endedByRequest ? platform::Outcome::terminated
      : (helpScreens == 1 && (!ownHelpScreen || answersUnreadable)) || untrapped > 0
          ? platform::Outcome::failure
          : platform::Outcome::success;
  check(fake.ended && (fake.outcome == expected || (outputLost && !endedByRequest)) &&
            status == (fake.outcome == platform::Outcome::success ? 0 : 1) &&
            fake.cause.empty() == (fake.outcome != platform::Outcome::failure),
        "the outcome and its cause");
  check(helpScreens <= 1, "the help screen at most once");
  check(untrappedMessagesWellFormed(shown), "untrapped messages in their exact form");
  if (!outputLost && untrapped > 0) {
    check(helpScreens == 1 && shown.all.find(kHelpMarker) < shown.all.find(kUntrappedMarker),
          "an untrapped message only after the help screen");
  }

  const bool keyPrompt = shown.all.find("Hit any key to return to system") != std::string::npos;
  check(keyPrompt == (fake.pausedMilliseconds > 0),
        "a pause before the key prompt, and only there");
  check(process.channels.open.empty(), "no channel left open");
  check(process.pool.slotsTaken == 0, "no intermediate text left");
  // A close that keeps failing cannot give its handle back.
  if (strike == nullptr || !strike->closesKeepFailing()) {
    check(fake.openHandleCount() == 0, "no DOS handle left open");
  }
  checkConsoleGivenBack(check, fake, shown);
  const std::vector<bool> done = checkFiles(check, fake, shape, shown);
  if (!outputLost && !terminated) {
    for (size_t p = 0; p < done.size(); ++p) {
      if (done[p]) continue;
      check(helpScreens == 1, "a pass that was not done ends in the help screen");
      check(netPrompts <= p + 1, "no pass after the one that failed");
      break;
    }
    const std::string& medium = process.console.outputRedirected ? shown.output : shown.screen;
    check(isEndLine(lastLine(medium)), "the run ends through a known end");
  }

  if (learn != nullptr) {
    learn->log = fake.callLog;
    learn->output = fake.outputBytes;
    for (const Pass& pass : shape.passes) learn->files.push_back(fake.fileBytes(pass.path));
    check(done == std::vector<bool>(shape.passes.size(), true), "both passes done");
    return;
  }
  if (stdoutStruck) {
    // Write errors on standard output are ignored: only what the failing write carried is lost.
    if (strike->persistent()) {
      check(isPrefix(fake.outputBytes, clean->output), "standard output cut at the failure");
    } else {
      check(lacksOneByte(fake.outputBytes, clean->output), "one byte of standard output lost");
      for (size_t p = 0; p < shape.passes.size(); ++p) {
        check(fake.fileBytes(shape.passes[p].path) == clean->files[p], "files as without fault");
      }
    }
  }
}

const CleanRun& cleanRun(const Shape& shape) {
  static std::map<std::string, CleanRun> runs;
  auto found = runs.find(shape.name);
  if (found == runs.end()) {
    Tally ignored;
    CleanRun clean;
    runAndCheck(shape, nullptr, nullptr, ignored, &clean);
    found = runs.emplace(shape.name, std::move(clean)).first;
  }
  return found->second;
}

Tally gTotal;

class FaultSimulationTest : public ::testing::TestWithParam<Call> {};

TEST_P(FaultSimulationTest, EveryCallOfTheKindFailingOnceAndFromThenOn) {
  const Call call = GetParam();
  Tally tally;
  for (const Shape& shape : shapes()) {
    const CleanRun& clean = cleanRun(shape);
    // The calls of the kind, each with the number of closes before it.
    std::vector<std::pair<CallRecord, int>> ofKind;
    int closes = 0;
    for (const CallRecord& record : clean.log) {
      if (record.call == call) ofKind.emplace_back(record, closes);
      if (record.call == Call::closeFile) ++closes;
    }
    for (int k = 1; k <= static_cast<int>(ofKind.size()); ++k) {
      const auto& [struck, closesBefore] = ofKind[static_cast<size_t>(k - 1)];
      const bool onStandardHandle = struck.handle == platform::kStandardInput ||
                                    struck.handle == platform::kStandardOutput ||
                                    struck.handle == platform::kStandardError;
      // How a read or write on standard input or output fails is not told apart (a failed
      // read ends the input, a failed write is ignored), so one refusal and one critical error
      // stand there for all, which keeps the suite fast.
      const bool streamTransfer =
          onStandardHandle && (call == Call::readFile || call == Call::writeFile);
      const std::vector<NamedFault> faults =
          streamTransfer ? std::vector<NamedFault>{kAccessDenied, kCriticalErrors.back()}
                         : faultsOf(call);
      for (const NamedFault& fault : faults) {
        for (const Duration duration :
             {Duration::once, Duration::fromThenOn, Duration::onceThenEveryClose}) {
          // At a prompt no channel is open, and no file is written through a standard handle:
          // failing closes add nothing there.
          if (duration == Duration::onceThenEveryClose &&
              (onStandardHandle || call == Call::closeFile || call == Call::readKey)) {
            continue;
          }
          const Strike strike{&shape, call, k, fault, duration, struck, closesBefore};
          runAndCheck(shape, &strike, &clean, tally);
        }
      }
    }
  }
  gTotal.runs += tally.runs;
  gTotal.checks += tally.checks;
  RecordProperty("runs", std::to_string(tally.runs));
  RecordProperty("checks", std::to_string(tally.checks));
  std::printf(
      "fault simulation, %s: %ld runs, %ld checks; %ld runs ended in the help screen, %ld with "
      "an untrapped message, %ld by a termination request\n",
      callName(call).c_str(), tally.runs, tally.checks, tally.helpScreens, tally.untrapped,
      tally.terminated);
  EXPECT_EQ(tally.failed, 0) << "checks failed";
}

INSTANTIATE_TEST_SUITE_P(EachKindOfCall, FaultSimulationTest,
                         ::testing::Values(Call::openFile, Call::createFile, Call::closeFile,
                                           Call::readFile, Call::writeFile, Call::deviceInformation,
                                           Call::currentDirectory, Call::readKey),
                         [](const auto& instance) { return callName(instance.param); });

// The sessions themselves, without faults: both passes done, the files exact.
TEST(FaultSimulationSessionsTest, RunCleanlyWithoutFaults) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const CleanRun& clean = cleanRun(shape);
    if (shape.mode == Mode::csvDryRun) {
      EXPECT_EQ(clean.files[1], shape.passes[1].before);
      EXPECT_GT(clean.log.size(), 5u);
      continue;
    }
    EXPECT_EQ(clean.files[0].size(), 158u);
    EXPECT_EQ(clean.files[1], shape.passes[1].script);
    EXPECT_GT(clean.log.size(), 20u);
  }
}

// The totals, when more than one kind ran in this process.
class TotalsPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (gTotal.runs > 0) {
      std::printf("fault simulation in all: %ld runs, %ld checks\n", gTotal.runs, gTotal.checks);
    }
  }
};
[[maybe_unused]] const auto* const kTotals = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

}  // namespace
