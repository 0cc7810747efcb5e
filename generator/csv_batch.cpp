// The CSV mode: each row of the file gives the five answers of one pass, taken as the dialogue
// takes them through a pipe, and writes the same script to the same file. A row that cannot be
// taken is named on standard error and the run goes on with the next.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/csv_rows.h"
#include "generator/generator.h"
#include "platform/conventions.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/conversions.h"
#include "textio/dos_files.h"
#include "textio/failure.h"
#include "textio/field_entry.h"
#include "textio/messages.h"
#include "textio/process.h"

namespace generator {
namespace {

constexpr size_t kFieldsInARow = 5;
constexpr size_t kLongestAnswer = 255;  // what an entry line holds
constexpr const char* kAnswerNames[kFieldsInARow] = {"net number", "node number", "speed",
                                                     "access code", "phone number"};

// Why a row was refused; thrown inside the row's work and caught for the row.
struct RowRefused {
  std::string cause;
};

// The row refused with the failure that was raised for it.
[[noreturn]] void refuseForFailure(Run& run, const std::string& what,
                                   const textio::Failure& failure) {
  textio::deselectChannels(run.process.channels);
  throw RowRefused{what + ": " + textio::failureReason(failure)};
}

// A field that no typed line of the dialogue could give, or that the entry would ask again.
void checkField(size_t index, std::string_view field) {
  const std::string name = kAnswerNames[index];
  if (field.size() > kLongestAnswer) throw RowRefused{name + " longer than 255 bytes"};
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw RowRefused{name + " \"" + textio::shownSafely(field) + "\" holds a control character"};
    }
  }
}

std::string notOneAnswer(size_t index, std::string_view field, uint8_t failure) {
  std::string cause = std::string(kAnswerNames[index]) + " \"" + std::string(field) +
                      "\" is not one well-formed answer";
  if (failure != 0) cause += " (" + std::string(textio::failureMessage(failure)) + ")";
  return cause;
}

float numberOf(size_t index, std::string_view field) {
  textio::LineField<float> number = textio::numberOfLine(field);
  if (!number.value) throw RowRefused{notOneAnswer(index, field, number.failure)};
  return *number.value;
}

void storeTextOf(textio::TextPool& pool, textio::Text& answer, size_t index,
                 std::string_view field) {
  textio::LineField<textio::IntermediateText> text = textio::textOfLine(pool, field);
  if (!text.value) throw RowRefused{notOneAnswer(index, field, text.failure)};
  textio::storeText(pool, answer, std::move(*text.value));
}

// The five answers as the pass's call details, with the names derived from them.
void takeAnswers(Run& run, const CsvRow& row) {
  textio::TextPool& pool = run.process.pool;
  if (row.fields.size() != kFieldsInARow) {
    throw RowRefused{std::to_string(row.fields.size()) +
                     " fields where 5 are needed (net,node,speed,access code,phone)"};
  }
  for (size_t i = 0; i < kFieldsInARow; ++i) checkField(i, row.fields[i]);
  CallDetails& call = run.callDetails;
  call.netNumber = numberOf(0, row.fields[0]);
  call.nodeNumber = numberOf(1, row.fields[1]);
  storeTextOf(pool, call.speedText, 2, row.fields[2]);
  try {
    nameScriptFile(run);
  } catch (const textio::Failure&) {
    textio::deselectChannels(run.process.channels);
    const std::string cause = numbersOutOfRange(run);
    throw RowRefused{cause.empty() ? "the script's name cannot be made" : cause};
  }
  storeTextOf(pool, call.accessCode, 3, row.fields[3]);
  nameDialTarget(run);
  storeTextOf(pool, call.phoneNumber, 4, row.fields[4]);
}

// The name of the file really written.
std::string writeScript(Run& run) {
  textio::Channels& channels = run.process.channels;
  const textio::Text& scriptFileName = run.callDetails.scriptFileName;
  const std::string name(scriptFileName.bytes());
  try {
    textio::storeText(run.process.pool, run.dialScript.scriptText, run.constantPieces.emptyText);
    composeDialScript(run);
    textio::openChannel(channels, "O", 1, scriptFileName, -1);
    textio::writeTextLine(channels, 1, run.dialScript.scriptText);
    std::string written = textio::channelFileName(channels, 1);
    textio::closeChannels(channels, {1});
    return written;
  } catch (const textio::Failure& failure) {
    refuseForFailure(run, name, failure);
  }
}

// The name of the file that the script would replace, "" for none.
std::string checkScript(Run& run) {
  const std::string name(run.callDetails.scriptFileName.bytes());
  try {
    return textio::checkOutputFile(run.process.os, name);
  } catch (const textio::Failure& failure) {
    refuseForFailure(run, name, failure);
  }
}

// A header names the fields: its first, blanks aside, is net in any case.
bool isHeader(const CsvRow& row) {
  std::string_view first = row.fields.front();
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  std::string folded;
  for (const char c : first) folded += platform::foldToUpper(c);
  return folded == "NET";
}

std::string counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The credentials are loaded as for the dialogue; a failure there ends the run with its cause
// and no help screen, before any row.
[[noreturn]] void endWithoutRows(Run& run) {
  reportFailureCause(run);
  textio::endProgram(run.process);
}

}  // namespace

void writeCsvScripts(Run& run) {
  textio::Process& process = run.process;
  const CallDetails& call = run.callDetails;
  textio::armFailureTrap(process, [&run] { endWithoutRows(run); });
  loadCredentials(run);
  run.progress.step = Step::takingRows;
  setConstantPieces(run);
  const CsvInput& csv = *run.settings.csv;
  const std::string fileName = textio::shownSafely(csv.name);
  std::map<std::string, int> written;  // script file name, the line of its row
  int scripts = 0;
  int refused = 0;
  const std::vector<CsvRow> rows = csvRows(csv.data);
  for (const CsvRow& row : rows) {
    textio::endIfTerminationRequested(process.os);
    if (&row == &rows.front() && isHeader(row)) continue;
    try {
      if (!row.fault.empty()) throw RowRefused{row.fault};
      takeAnswers(run, row);
      const std::string name(call.scriptFileName.bytes());
      if (const auto earlier = written.find(name); earlier != written.end()) {
        throw RowRefused{name + ": same address as line " + std::to_string(earlier->second)};
      }
      const std::string replaced = csv.dryRun ? checkScript(run) : std::string();
      const std::string shown =
          csv.dryRun ? (replaced.empty() ? name : replaced) : writeScript(run);
      const bool replaces = !replaced.empty();
      written.emplace(name, row.line);
      ++scripts;
      std::printf("%s%s  %d/%d%s\n", csv.dryRun ? "would write " : "", shown.c_str(),
                  static_cast<int>(textio::roundToWhole(call.netNumber)),
                  static_cast<int>(textio::roundToWhole(call.nodeNumber)),
                  csv.dryRun ? (replaces ? " (replaces)" : " (new)") : "");
    } catch (const RowRefused& refusal) {
      ++refused;
      std::fflush(stdout);
      std::fprintf(stderr, "velmora: %s:%d: %s\n", fileName.c_str(), row.line,
                   refusal.cause.c_str());
    }
  }
  std::printf("%s %s%s\n", counted(scripts, "script", "scripts").c_str(),
              csv.dryRun ? "would be written" : "written",
              refused > 0 ? (", " + counted(refused, "row refused", "rows refused")).c_str() : "");
  const bool shown = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  // The refused rows are named already; a failed write of the report is named here.
  if (!shown) {
    textio::reportFailure(process, "standard output: write error");
  } else if (refused > 0) {
    textio::reportFailure(process, "");
  }
  textio::endProgram(process);
}

}  // namespace generator
