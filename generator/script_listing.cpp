// The scripts of the directory read back into their five answers: --list writes them as the CSV
// that --csv reads, and --refresh hands that CSV to the CSV mode, which writes every script again
// with the credentials of the run. A file of a script's name whose bytes are not a script that
// velmora writes is named on standard error and left out.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/csv_rows.h"
#include "generator/generator.h"
#include "platform/platform.h"
#include "textio/dos_files.h"
#include "textio/failure.h"
#include "textio/field_entry.h"
#include "textio/messages.h"
#include "textio/process.h"

namespace generator {
namespace {

constexpr std::string_view kHeader = "net,node,speed,access code,phone";
constexpr std::string_view kLineEnd = "\r\n";
// The fixed starts of the lines that hold the values, as the script's composition writes them.
constexpr std::string_view kDialLine = "|@|~C D/";
constexpr std::string_view kPasswordLine = "|PASSWORD = |";
constexpr std::string_view kPhoneLine = "|*|D";
constexpr size_t kLongestScript = 32767 + kLineEnd.size();  // a Text and its line end

// Why a file is not a script that can be listed.
struct NotListed {
  std::string cause;
};

// A script's name, as the script's name is made: four hexadecimal digits of net, four of node.
std::optional<std::pair<int, int>> addressOf(std::string_view name) {
  if (name.size() != 12 || name.substr(8) != ".SCR") return std::nullopt;
  int digits[8];
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      digits[i] = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digits[i] = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  const auto number = [&](size_t from) {
    return ((digits[from] * 16 + digits[from + 1]) * 16 + digits[from + 2]) * 16 + digits[from + 3];
  };
  return std::pair{number(0), number(4)};
}

// The whole file, read through the DOS file services.
std::string bytesOf(textio::Channels& channels, const std::string& name) {
  platform::Files& files = channels.files;
  const platform::Handle handle = textio::openForInput(
      files, channels.machine, textio::resolveFileName(files, channels.machine, name));
  std::string bytes;
  std::vector<uint8_t> buffer(4096);
  platform::DosStatus status;
  while (bytes.size() <= kLongestScript) {
    const platform::DosResult<uint16_t> read = files.readFile(handle, buffer);
    status = read.status;
    if (!status.done() || read.value == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), read.value);
  }
  const platform::DosStatus closed = files.closeFile(handle);
  if (!status.done()) textio::raiseDosFailure(files, channels.machine, status, false);
  if (!closed.done()) textio::raiseDosFailure(files, channels.machine, closed, false);
  return bytes;
}

// The line of the file from 1, without its line end; empty past the last one.
std::string_view lineOf(std::string_view bytes, int number) {
  for (int line = 1; line < number; ++line) {
    const size_t end = bytes.find(kLineEnd);
    if (end == std::string_view::npos) return {};
    bytes.remove_prefix(end + kLineEnd.size());
  }
  return bytes.substr(0, bytes.find(kLineEnd));
}

std::string_view valueAfter(std::string_view line, std::string_view start, const char* what) {
  if (!line.starts_with(start)) throw NotListed{what};
  return line.substr(start.size());
}

// The five answers and the credentials of the script's lines 4, 5 and 10, in the run's values.
// Line 4 is the access code, "/", the speed, "," and the id: a "/" or "," in any of them leaves
// more than one way to read it.
void takeValues(Run& run, std::string_view bytes) {
  textio::TextPool& pool = run.process.pool;
  const std::string_view dial =
      valueAfter(lineOf(bytes, 4), kDialLine, "line 4 is not a dial line");
  size_t slash = std::string_view::npos;
  size_t comma = std::string_view::npos;
  int readings = 0;
  for (size_t s = dial.find('/'); s != std::string_view::npos; s = dial.find('/', s + 1)) {
    for (size_t c = dial.find(',', s); c != std::string_view::npos; c = dial.find(',', c + 1)) {
      ++readings;
      slash = s;
      comma = c;
    }
  }
  if (readings == 0) throw NotListed{"line 4 is not a dial line"};
  if (readings > 1) {
    throw NotListed{"line 4 is ambiguous: a '/' or ',' in the access code, the speed or the id"};
  }
  CallDetails& call = run.callDetails;
  textio::storeText(pool, call.accessCode, dial.substr(0, slash));
  textio::storeText(pool, call.speedText, dial.substr(slash + 1, comma - slash - 1));
  textio::storeText(pool, run.credentials.networkId, dial.substr(comma + 1));
  textio::storeText(pool, run.credentials.networkPassword,
                    valueAfter(lineOf(bytes, 5), kPasswordLine, "line 5 is not a password line"));
  textio::storeText(pool, call.phoneNumber,
                    valueAfter(lineOf(bytes, 10), kPhoneLine, "line 10 is not a phone line"));
}

// The script composed again from the values read must be the file, byte for byte.
void compareWithComposed(Run& run, std::string_view bytes) {
  nameDialTarget(run);
  textio::storeText(run.process.pool, run.dialScript.scriptText, run.constantPieces.emptyText);
  composeDialScript(run);
  const std::string composed = std::string(run.dialScript.scriptText.bytes()) += kLineEnd;
  if (composed == bytes) return;
  size_t at = 0;
  while (at < composed.size() && at < bytes.size() && composed[at] == bytes[at]) ++at;
  if (at == composed.size()) throw NotListed{"bytes after the end of the script"};
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += bytes[i] == '\n' ? 1 : 0;
  throw NotListed{"line " + std::to_string(line) + " is not as velmora writes it"};
}

// A value as a field of a row that the CSV mode gives back unchanged: as it is where the field
// rules keep it, else in double quotes; quoted again as RFC 4180 needs (and where ";" would
// separate fields).
std::string csvField(textio::TextPool& pool, std::string_view value, const char* what) {
  const auto givesBack = [&](const std::string& form) {
    if (form.size() > kLongestField) return false;
    textio::LineField<textio::IntermediateText> shaped = textio::textOfLine(pool, form);
    return shaped.value && shaped.value->bytes() == value;
  };
  if (holdsControlCharacter(value)) {
    throw NotListed{std::string(what) + " holds a control character, which no CSV row gives"};
  }
  std::string form(value);
  if (!givesBack(form)) form = "\"" + form + "\"";
  if (!givesBack(form)) {
    throw NotListed{std::string(what) + " \"" + textio::shownSafely(value) +
                    "\" cannot be written as a CSV field"};
  }
  if (form.find_first_of(",\";") == std::string::npos) return form;
  std::string quoted = "\"";
  for (const char c : form) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The row of the script of name, or the reason it is left out.
std::string rowOf(Run& run, const std::string& name, std::pair<int, int> address) {
  try {
    const std::string bytes = bytesOf(run.process.channels, name);
    if (bytes.empty()) throw NotListed{"empty, not a script"};
    if (bytes.size() > kLongestScript) throw NotListed{"longer than any script"};
    takeValues(run, bytes);
    compareWithComposed(run, bytes);
  } catch (const textio::Failure& failure) {
    throw NotListed{textio::failureReason(failure)};
  }
  textio::TextPool& pool = run.process.pool;
  const CallDetails& call = run.callDetails;
  return std::to_string(address.first) + "," + std::to_string(address.second) + "," +
         csvField(pool, call.speedText.bytes(), "the speed") + "," +
         csvField(pool, call.accessCode.bytes(), "the access code") + "," +
         csvField(pool, call.phoneNumber.bytes(), "the phone number");
}

// The scripts read back, and the number of files of a script's name left out, each named on
// standard error.
struct Listing {
  std::string csvText;
  std::map<std::string, ScriptCredentials> credentials;  // by script file name
  int leftOut = 0;
};

Listing readScripts(Run& run) {
  textio::Process& process = run.process;
  textio::armFailureTrap(process, [&run] {
    reportFailureCause(run);
    textio::endProgram(run.process);
  });
  run.progress.step = Step::takingRows;
  setConstantPieces(run);
  platform::Files& files = process.channels.files;
  const platform::DosResult<std::vector<std::string>> names =
      files.listDirectory(textio::resolveFileName(files, process.machine, "."));
  if (!names.status.done()) {
    try {
      textio::raiseDosFailure(files, process.machine, names.status, false);
    } catch (const textio::Failure& failure) {
      textio::reportFailure(process, textio::shownSafely(run.settings.directoryShown) + ": " +
                                         textio::failureReason(failure));
      textio::endProgram(process);
    }
  }
  Listing listing;
  listing.csvText = std::string(kHeader) + "\n";
  for (const std::string& name : names.value) {
    const std::optional<std::pair<int, int>> address = addressOf(name);
    if (!address) continue;
    try {
      listing.csvText += rowOf(run, name, *address) + "\n";
      listing.credentials[name] = {std::string(run.credentials.networkId.bytes()),
                                   std::string(run.credentials.networkPassword.bytes())};
    } catch (const NotListed& notListed) {
      ++listing.leftOut;
      static_cast<void>(writeStandardHandle(
          files, platform::kStandardError,
          "velmora: " + textio::shownSafely(name) + ": " + notListed.cause + "\n"));
    }
  }
  return listing;
}

// The hand-over of --refresh: the listing becomes the file that the CSV mode reads.
void handToCsvMode(Run& run, Listing listing) {
  const Refresh& refresh = *run.settings.refresh;
  CsvInput& csv = run.settings.csv.emplace();
  csv.name = "listing";
  csv.dryRun = refresh.dryRun;
  csv.strict = refresh.strict;
  csv.separator = ',';
  csv.heldRows = std::move(listing.csvText);
  csv.scriptsRead = std::move(listing.credentials);
}

}  // namespace

void listScripts(Run& run) {
  textio::Process& process = run.process;
  const Listing listing = readScripts(run);
  platform::Files& files = process.channels.files;
  const platform::DosStatus written =
      writeStandardHandle(files, platform::kStandardOutput, listing.csvText);
  const platform::DosStatus closed = files.closeFile(platform::kStandardOutput);
  if (!written.done() || !closed.done()) {
    textio::reportFailure(process, "standard output: write error");
  } else if (listing.leftOut > 0) {
    textio::reportFailure(process, "");
  }
  textio::endProgram(process);
}

void refreshScripts(Run& run) {
  Listing listing = readScripts(run);
  if (listing.leftOut > 0) textio::reportFailure(run.process, "");
  handToCsvMode(run, std::move(listing));
  writeCsvScripts(run);
}

std::string credentialsChange(const Run& run, const ScriptCredentials& held) {
  const bool newId = held.networkId != run.credentials.networkId.bytes();
  const bool newPassword = held.networkPassword != run.credentials.networkPassword.bytes();
  if (newId && newPassword) return "new id and password";
  if (newId) return "new id";
  if (newPassword) return "new password";
  return "same credentials";
}

}  // namespace generator
