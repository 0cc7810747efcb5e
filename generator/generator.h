// The script generator: the driver and its main loop, the credentials file, the entry of one
// call's details and the composition of its dial script. Its state is one record of the run,
// made of a few records of values grouped by lifetime; each pass overwrites its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "textio/process.h"
#include "textio/text.h"

namespace generator {

// The credentials a script holds, as --refresh reads them back.
struct ScriptCredentials {
  std::string networkId;
  std::string networkPassword;
};

// A CSV file of call details, one script a row, that the CSV mode writes in place of the
// dialogue.
struct CsvInput {
  std::string name;     // as the messages name it
  std::string path;     // the host's path of the file, "-" for standard input; empty: heldRows
  bool dryRun = false;  // check every row and write nothing
  char separator = 0;   // ',', ';' or '\t'; 0: the first line decides
  bool strict = false;  // a row with a warning is refused
  // --refresh: the rows, made by the run and read in place of a file.
  std::string heldRows;
  // --refresh: the credentials of each script read back, by its file name, so that the dry run
  // tells whether they change.
  std::map<std::string, ScriptCredentials> scriptsRead;
};

// --refresh: every script of the directory written again with the credentials of the run.
struct Refresh {
  bool dryRun = false;  // check every script and write nothing
  bool strict = false;  // a script with a warning is refused
};

// What the command line chose for the run.
struct Settings {
  std::string configName = "config.qx";  // a name with a slash is the host's own path
  std::string directoryShown;            // the run's directory, as the causes name it
  std::optional<CsvInput> csv;
  bool list = false;  // --list: the scripts of the directory as CSV on standard output
  std::optional<Refresh> refresh;
};

// Where the run is, so that the end can name the cause of a failure.
enum class Step : uint8_t {
  readingNetworkId,
  readingPassword,
  answering,
  naming,
  writing,
  takingRows,  // the CSV mode, which names each row's cause itself
};
struct Progress {
  Step step = Step::readingNetworkId;
  int answers = 0;  // the answers of the current pass handed over
};

// Read once at start.
struct Credentials {
  textio::Text networkId;
  textio::Text networkPassword;
};

// Set once after the credentials.
struct ConstantPieces {
  textio::Text extension;
  textio::Text separator;
  textio::Text tilde;
  textio::Text carriageReturn;
  textio::Text lineFeed;
  textio::Text emptyText;
  textio::Text enquiry;
};

// Entered at the prompts of the current pass, and the names derived from them.
struct CallDetails {
  float netNumber = 0;
  float nodeNumber = 0;
  textio::Text speedText;
  textio::Text accessCode;
  textio::Text phoneNumber;
  textio::Text nodeLabel;
  textio::Text hexNet;
  textio::Text hexNode;
  textio::Text scriptFileName;
  textio::Text dialTarget;
};

// The dial script of the current pass and the piece being formed.
struct DialScript {
  textio::Text scriptText;
  textio::Text scriptLine;
};

// What one run of the generator owns, on the process it runs in. Its values give their room back
// to the process's text pool when the run ends.
struct Run {
  Run(textio::Process& runIn, Settings chosen) : process(runIn), settings(std::move(chosen)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  textio::Process& process;
  Settings settings;
  Progress progress;
  Credentials credentials;
  ConstantPieces constantPieces;
  CallDetails callDetails;
  DialScript dialScript;
  // The dialogue's warnings, "NNNNMMMM.SCR: cause", told once the terminal is given back.
  std::vector<std::string> scriptWarnings;
};

// One run of the program in the process; its exit status. The run's values end with it.
int run(textio::Process& process, const Settings& chosen = {});

// The driver: arms the trap, shows the banner, loads the credentials, then one pass per remote
// system for ever. Never returns.
[[noreturn]] void main(Run& run);
void writeScriptFile(Run& run);
[[noreturn]] void showHelpScreen(Run& run);
// What the caller is told of the failure that the help screen ends: nothing when the redirected
// answers ended where a pass would begin, which is the end of a batch.
void reportFailureCause(Run& run);
// The net and node numbers of the current pass that do not fit four hexadecimal digits, in a
// sentence; empty when both fit.
std::string numbersOutOfRange(const Run& run);

// The CSV mode: loads the credentials and writes the script of each row, or checks each in a
// dry run, telling on standard output what it wrote and on standard error what it refused.
[[noreturn]] void writeCsvScripts(Run& run);

// Bytes written to a standard handle (output or error) in the runs DOS takes; the status of the
// write that failed, which ends them.
platform::DosStatus writeStandardHandle(platform::Files& files, platform::Handle handle,
                                        std::string_view bytes);

// --list: the five answers of every script in the directory, as the CSV that --csv reads, on
// standard output; a file of a script's name that is not a script velmora writes is named on
// standard error and left out.
[[noreturn]] void listScripts(Run& run);
// --refresh: the listing of --list handed to the CSV mode, which writes every script again with
// the credentials of the run.
[[noreturn]] void refreshScripts(Run& run);
// What writing a script again with the run's credentials changes of those it holds: "new
// password", "new id", "new id and password" or "same credentials".
std::string credentialsChange(const Run& run, const ScriptCredentials& held);

void setConstantPieces(Run& run);
void loadCredentials(Run& run);
void enterCallDetails(Run& run);
void nameScriptFile(Run& run);
void nameDialTarget(Run& run);
void composeDialScript(Run& run);

}  // namespace generator
