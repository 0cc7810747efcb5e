// The CSV mode: each row of the file gives the five answers of one pass, taken as the dialogue
// takes them through a pipe, and writes the same script to the same file. The rows are read,
// checked and written one at a time. A row that cannot be taken is named on standard error and
// the run goes on with the next; a value that its prompt excludes is written and warned of.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/call_warnings.h"
#include "generator/csv_rows.h"
#include "generator/generator.h"
#include "generator/written_addresses.h"
#include "platform/conventions.h"
#include "platform/platform.h"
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

// Why a row was refused; thrown inside the row's work and caught for the row.
struct RowRefused {
  std::string cause;
};

// A header's name of a column, matched without regard to case, blanks, '_' and '-'.
struct ColumnName {
  std::string_view name;
  size_t answer;
};
constexpr ColumnName kColumnNames[] = {
    {"net", 0},   {"netnumber", 0}, {"node", 1},        {"nodenumber", 1},
    {"speed", 2}, {"baud", 2},      {"accesscode", 3},  {"access", 3},
    {"city", 3},  {"phone", 4},     {"phonenumber", 4}, {"number", 4},
};
constexpr const char* kShortNames[kFieldsInARow] = {"net", "node", "speed", "access code", "phone"};
constexpr const char* kNamesTaken =
    "net, node, speed (or baud), access code (or access, city), phone (or phone number, number)";

// Where a row holds each answer, and how the messages name it.
struct Columns {
  std::array<size_t, kFieldsInARow> place = {0, 1, 2, 3, 4};
  AnswerNames names = dialogueAnswerNames();
  bool named = false;  // by a header
  size_t needed = kFieldsInARow;
  size_t headerFields = 0;  // a row's fields past the header's belong to no column
};

std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string withoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

std::string separatorShown(char separator) {
  return separator == '\t' ? "tabs" : std::string("'") + separator + "'";
}

// The separator that would have split the record into five fields, as a hint; empty when none.
std::string separatorHint(const CsvRecord& record, char separator) {
  for (size_t i = 0; i < kSeparators.size(); ++i) {
    if (kSeparators[i] == separator || record.separatorsSeen[i] + 1 < kFieldsInARow) continue;
    const std::string option =
        kSeparators[i] == '\t' ? "tab" : "'" + std::string(1, kSeparators[i]) + "'";
    return "separated by " + separatorShown(kSeparators[i]) + "? use --separator=" + option;
  }
  return "";
}

bool isNumber(std::string_view field) { return textio::numberOfLine(field).value.has_value(); }

// The first row is a header when neither its first nor its second field is a number.
bool isHeader(const CsvRecord& record) {
  return record.fault.empty() && record.fields.size() >= 2 && !isNumber(record.fields[0]) &&
         !isNumber(record.fields[1]);
}

std::string folded(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c == ' ' || c == '\t' || c == '_' || c == '-') continue;
    key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return key;
}

// The columns a header names; a header that lacks one of the five is refused.
Columns columnsNamedBy(const CsvRecord& header, char separator) {
  Columns columns;
  columns.named = true;
  columns.needed = 0;
  columns.headerFields = header.fieldCount;
  std::array<bool, kFieldsInARow> found{};
  for (size_t i = 0; i < header.fields.size(); ++i) {
    const std::string key = folded(header.fields[i]);
    for (const ColumnName& column : kColumnNames) {
      if (key != column.name || found[column.answer]) continue;
      found[column.answer] = true;
      columns.place[column.answer] = i;
      columns.names[column.answer] = textio::shownSafely(withoutBlanks(header.fields[i]));
      columns.needed = std::max(columns.needed, i + 1);
    }
  }
  std::vector<std::string> lacking;
  for (size_t i = 0; i < kFieldsInARow; ++i) {
    if (!found[i]) lacking.emplace_back(kShortNames[i]);
  }
  if (lacking.empty()) return columns;
  std::string names = lacking.front();
  for (size_t i = 1; i < lacking.size(); ++i) {
    names += (i + 1 == lacking.size() ? " or " : ", ") + lacking[i];
  }
  std::string cause = "the header names no " + names + " column: it takes " + kNamesTaken;
  if (const std::string hint = separatorHint(header, separator); !hint.empty()) {
    cause += " (" + hint + ")";
  }
  throw RowRefused{cause};
}

// The row refused with the failure that was raised for it.
[[noreturn]] void refuseForFailure(Run& run, const std::string& what,
                                   const textio::Failure& failure) {
  textio::deselectChannels(run.process.channels);
  throw RowRefused{what + ": " + textio::failureReason(failure)};
}

// A field that no typed line of the dialogue could give, or that the entry would ask again.
void checkField(const std::string& name, std::string_view field) {
  if (field.size() > kLongestField) throw RowRefused{name + " longer than 255 bytes"};
  if (holdsControlCharacter(field)) {
    throw RowRefused{name + " \"" + textio::shownSafely(field) + "\" holds a control character"};
  }
}

std::string notOneAnswer(const std::string& name, std::string_view field, uint8_t failure) {
  std::string cause =
      name + " \"" + textio::shownSafely(field) + "\" is not one well-formed answer";
  if (failure != 0) cause += " (" + std::string(textio::failureMessage(failure)) + ")";
  return cause;
}

float numberOf(const std::string& name, std::string_view field) {
  textio::LineField<float> number = textio::numberOfLine(field);
  if (!number.value) throw RowRefused{notOneAnswer(name, field, number.failure)};
  return *number.value;
}

void storeTextOf(textio::TextPool& pool, textio::Text& answer, const std::string& name,
                 std::string_view field) {
  textio::LineField<textio::IntermediateText> text = textio::textOfLine(pool, field);
  if (!text.value) throw RowRefused{notOneAnswer(name, field, text.failure)};
  textio::storeText(pool, answer, std::move(*text.value));
}

// A row with too many or too few fields.
void checkFieldCount(const CsvRecord& record, const Columns& columns, char separator) {
  if (!columns.named && record.filledCount > kFieldsInARow) {
    throw RowRefused{counted(record.filledCount, "field", "fields") +
                     " where 5 are needed: a first line net,node,speed,access code,phone names "
                     "the columns, and the others are then ignored"};
  }
  if (columns.named && record.filledCount > columns.headerFields) {
    throw RowRefused{counted(record.filledCount, "field", "fields") + " where the header has " +
                     std::to_string(columns.headerFields)};
  }
  if (record.fieldCount >= columns.needed) return;
  std::string cause = counted(record.fieldCount, "field", "fields") + " where " +
                      std::to_string(columns.needed) + " are needed";
  if (const std::string hint = separatorHint(record, separator); !hint.empty()) {
    cause += " (" + hint + ")";
  } else if (!columns.named) {
    cause += " (net,node,speed,access code,phone)";
  }
  throw RowRefused{cause};
}

// The five answers as the pass's call details, with the names derived from them; which of the
// numbers were empty cells.
std::array<bool, 2> takeAnswers(Run& run, const CsvRecord& record, const Columns& columns,
                                char separator) {
  checkFieldCount(record, columns, separator);
  std::array<std::string_view, kFieldsInARow> fields;
  for (size_t i = 0; i < kFieldsInARow; ++i) {
    fields[i] = record.fields[columns.place[i]];
    checkField(columns.names[i], fields[i]);
  }
  textio::TextPool& pool = run.process.pool;
  CallDetails& call = run.callDetails;
  call.netNumber = numberOf(columns.names[0], fields[0]);
  call.nodeNumber = numberOf(columns.names[1], fields[1]);
  storeTextOf(pool, call.speedText, columns.names[2], fields[2]);
  try {
    nameScriptFile(run);
  } catch (const textio::Failure&) {
    textio::deselectChannels(run.process.channels);
    const std::string cause = numbersOutOfRange(run);
    throw RowRefused{cause.empty() ? "the script's name cannot be made" : cause};
  }
  storeTextOf(pool, call.accessCode, columns.names[3], fields[3]);
  nameDialTarget(run);
  storeTextOf(pool, call.phoneNumber, columns.names[4], fields[4]);
  return {withoutBlanks(fields[0]).empty(), withoutBlanks(fields[1]).empty()};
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
    return textio::checkOutputFile(run.process.channels.files, run.process.machine, name);
  } catch (const textio::Failure& failure) {
    refuseForFailure(run, name, failure);
  }
}

uint32_t addressOf(const CallDetails& call) {
  return static_cast<uint32_t>(textio::roundToWhole(call.netNumber)) << 16 |
         static_cast<uint32_t>(textio::roundToWhole(call.nodeNumber));
}

// The credentials are loaded as for the dialogue; a failure there ends the run with its cause
// and no help screen, before any row.
[[noreturn]] void endWithoutRows(Run& run) {
  reportFailureCause(run);
  textio::endProgram(run.process);
}

// What the run tells: the lines on standard output and the messages on standard error, through
// the platform's standard handles, and the counts of the summary. The first failed write of
// standard output is kept for the end.
class Telling {
 public:
  Telling(const CsvInput& csv, textio::Channels& channels)
      : fileName_(textio::shownSafely(csv.name)), channels_(channels) {}

  void output(std::string line) {
    line += '\n';
    write(platform::kStandardOutput, line);
  }
  void error(int64_t line, const std::string& cause) {
    std::string where = fileName_;
    if (line > 0) where += ":" + std::to_string(line);
    write(platform::kStandardError, "velmora: " + where + ": " + cause + "\n");
  }
  // Standard output's lines are written out; why a write of them failed, or nothing.
  std::optional<std::string> outputError() {
    noteFailure(channels_.files.closeFile(platform::kStandardOutput));
    return outputError_;
  }

  size_t scripts = 0;
  size_t warned = 0;
  size_t refused = 0;
  size_t emptyRows = 0;

 private:
  // A message that cannot be written is lost, as the console streams lose it.
  void write(platform::Handle handle, std::string_view bytes) {
    const platform::DosStatus status = writeStandardHandle(channels_.files, handle, bytes);
    if (handle == platform::kStandardOutput) noteFailure(status);
  }
  void noteFailure(const platform::DosStatus& status) {
    if (status.done() || outputError_) return;
    try {
      textio::raiseDosFailure(channels_.files, channels_.machine, status, false);
    } catch (const textio::Failure& failure) {
      outputError_ = textio::failureReason(failure);
    }
  }

  std::string fileName_;
  textio::Channels& channels_;
  std::optional<std::string> outputError_;
};

// One row: its script written (or, in a dry run, checked) and told, or its refusal thrown.
void takeRow(Run& run, const CsvRecord& record, const Columns& columns, char separator,
             WrittenAddresses& written, Telling& telling) {
  const CsvInput& csv = *run.settings.csv;
  const CallDetails& call = run.callDetails;
  if (!record.fault.empty()) throw RowRefused{record.fault};
  const std::array<bool, 2> empty = takeAnswers(run, record, columns, separator);
  const std::string name(call.scriptFileName.bytes());
  const uint32_t address = addressOf(call);
  if (const uint32_t earlier = written.lineOf(address); earlier != 0) {
    throw RowRefused{name + ": same address as line " + std::to_string(earlier)};
  }
  const std::vector<std::string> warnings = callWarnings(call, columns.names, empty);
  if (csv.strict && !warnings.empty()) {
    std::string cause = warnings.front();
    for (size_t i = 1; i < warnings.size(); ++i) cause += "; " + warnings[i];
    throw RowRefused{cause};
  }
  // The file really written, or that would be replaced, as the host spells it.
  const std::string replaced = csv.dryRun ? checkScript(run) : std::string();
  const std::string shown = csv.dryRun ? (replaced.empty() ? name : replaced) : writeScript(run);
  const bool replaces = !replaced.empty();
  written.add(address, static_cast<uint32_t>(std::min<int64_t>(record.line, UINT32_MAX)));
  ++telling.scripts;
  const std::string label = shown + "  " + std::to_string(textio::roundToWhole(call.netNumber)) +
                            "/" + std::to_string(textio::roundToWhole(call.nodeNumber));
  if (const auto read = csv.scriptsRead.find(name); csv.dryRun && read != csv.scriptsRead.end()) {
    telling.output("would rewrite " + label + " (" + credentialsChange(run, read->second) + ")");
  } else {
    telling.output(std::string(csv.dryRun ? "would write " : "") + label +
                   (csv.dryRun ? (replaces ? " (replaces)" : " (new)") : ""));
  }
  if (!warnings.empty()) ++telling.warned;
  for (const std::string& warning : warnings) telling.error(record.line, "warning: " + warning);
}

// The CSV file open for reading through the platform, or standard input for "-"; a file that
// cannot be opened ends the run with its cause, before any row.
platform::Handle openCsvFile(Run& run) {
  const CsvInput& csv = *run.settings.csv;
  if (csv.path == "-") return platform::kStandardInput;
  textio::Channels& channels = run.process.channels;
  try {
    return textio::openHostForInput(channels.files, channels.machine, csv.path);
  } catch (const textio::Failure& failure) {
    textio::reportFailure(run.process, csv.name + ": " + textio::failureReason(failure));
    textio::endProgram(run.process);
  }
}

// The bytes of the CSV input: the file's, read as DOS reads a handle, or the rows the run holds.
// A termination request ends a wait for the file with nothing read, and ends the run.
CsvSource sourceOf(Run& run, std::optional<platform::Handle> file) {
  if (!file) return heldBytes(run.settings.csv->heldRows);
  return [&process = run.process, handle = *file](char* place, size_t count) -> size_t {
    textio::Channels& channels = process.channels;
    const platform::DosResult<uint16_t> read = channels.files.readFile(
        handle, {reinterpret_cast<uint8_t*>(place), std::min<size_t>(count, 0xFFFF)});
    if (!read.status.done()) {
      try {
        textio::raiseDosFailure(channels.files, channels.machine, read.status, false);
      } catch (const textio::Failure& failure) {
        throw CsvStop{textio::failureReason(failure)};
      }
    }
    if (read.value == 0) textio::endIfTerminationRequested(process.host);
    return read.value;
  };
}

std::string summaryOf(const Telling& telling, bool dryRun) {
  std::string summary =
      counted(telling.scripts, "script", "scripts") + (dryRun ? " would be written" : " written");
  if (telling.warned > 0) summary += ", " + std::to_string(telling.warned) + " with warnings";
  if (telling.refused > 0) {
    summary += ", " + counted(telling.refused, "row refused", "rows refused");
  }
  if (telling.emptyRows > 0) {
    summary += ", " + counted(telling.emptyRows, "empty row skipped", "empty rows skipped");
  }
  return summary;
}

}  // namespace

platform::DosStatus writeStandardHandle(platform::Files& files, platform::Handle handle,
                                        std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const size_t count = std::min<size_t>(bytes.size() - done, 0xFFFF);
    const platform::DosResult<uint16_t> written =
        files.writeFile(handle, platform::bytesOf(bytes.substr(done, count)));
    if (!written.status.done()) return written.status;
    if (written.value == 0) return platform::DosStatus::critical(platform::kWriteFault, true);
    done += written.value;
  }
  return {};
}

void writeCsvScripts(Run& run) {
  textio::Process& process = run.process;
  const CsvInput& csv = *run.settings.csv;
  const std::optional<platform::Handle> file =
      csv.path.empty() ? std::nullopt : std::optional(openCsvFile(run));
  textio::armFailureTrap(process, [&run] { endWithoutRows(run); });
  loadCredentials(run);
  run.progress.step = Step::takingRows;
  setConstantPieces(run);
  Telling telling(csv, process.channels);
  try {
    CsvReader reader(sourceOf(run, file), csv.separator);
    const char separator = reader.separator();
    if (separator != ',') telling.error(0, "fields separated by " + separatorShown(separator));
    WrittenAddresses written;
    CsvRecord record;
    std::optional<Columns> columns;  // settled by the first row that is not empty
    while (reader.next(record)) {
      textio::endIfTerminationRequested(process.host);  // between scripts, never inside one
      if (record.filledCount == 0 && record.fault.empty()) {
        if (record.fieldCount > 1) ++telling.emptyRows;
        continue;
      }
      if (!columns) {
        columns.emplace();
        if (isHeader(record)) {
          try {
            columns = columnsNamedBy(record, separator);
          } catch (const RowRefused& refusal) {
            telling.error(record.line, refusal.cause);
            textio::reportFailure(process, "");
            textio::endProgram(process);
          }
          continue;
        }
      }
      try {
        takeRow(run, record, *columns, separator, written, telling);
      } catch (const RowRefused& refusal) {
        ++telling.refused;
        telling.error(record.line, refusal.cause);
      }
    }
  } catch (const CsvStop& stop) {
    if (telling.scripts + telling.refused > 0) telling.output(summaryOf(telling, csv.dryRun));
    telling.error(stop.line, stop.cause);
    textio::reportFailure(process, "");
    textio::endProgram(process);
  }
  // Read to its end, the file is closed; one whose close fails is left to the end, which closes
  // every file.
  if (file && *file != platform::kStandardInput) {
    static_cast<void>(process.channels.files.closeFile(*file));
  }
  telling.output(summaryOf(telling, csv.dryRun));
  // The refused rows are named already; a failed write of standard output is named here.
  if (const std::optional<std::string> error = telling.outputError()) {
    textio::reportFailure(process, "write error: " + *error);
  } else if (telling.refused > 0) {
    textio::reportFailure(process, "");
  }
  textio::endProgram(process);
}

}  // namespace generator
