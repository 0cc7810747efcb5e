// The script generator: the driver and its main loop, the credentials file, the entry of one
// call's details and the composition of its dial script. Its state is a few program-wide records
// of values, grouped by lifetime, that live from start to end; each pass overwrites its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "textio/text.h"

namespace generator {

// A CSV file of call details, one script a row, that the CSV mode writes in place of the
// dialogue.
struct CsvInput {
  std::string name;  // as the messages name it
  std::string data;
  bool dryRun = false;  // check every row and write nothing
};

// What the command line chose for the run.
struct Settings {
  std::string configName = "config.qx";  // a name with a slash is the host's own path
  std::string directoryShown;            // the run's directory, as the causes name it
  std::optional<CsvInput> csv;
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

extern Settings settings;
extern Progress progress;
extern Credentials credentials;
extern ConstantPieces constantPieces;
extern CallDetails callDetails;
extern DialScript dialScript;

// One run of the program on the platform; its exit status. The run leaves no value behind.
int run(platform::Platform& platform, const Settings& chosen = {});

// The driver: arms the trap, shows the banner, loads the credentials, then one pass per remote
// system for ever. Never returns.
[[noreturn]] void main();
void writeScriptFile();
[[noreturn]] void showHelpScreen();
// What the caller is told of the failure that the help screen ends: nothing when the redirected
// answers ended where a pass would begin, which is the end of a batch.
void reportFailureCause();
// The net and node numbers of the current pass that do not fit four hexadecimal digits, in a
// sentence; empty when both fit.
std::string numbersOutOfRange();

// The CSV mode: loads the credentials and writes the script of each row, or checks each in a
// dry run, telling on standard output what it wrote and on standard error what it refused.
[[noreturn]] void writeCsvScripts();

void setConstantPieces();
void loadCredentials();
void enterCallDetails();
void nameScriptFile();
void nameDialTarget();
void composeDialScript();

}  // namespace generator
