#include <string_view>

#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/failure.h"

namespace generator {

Settings settings;
Progress progress;
Credentials credentials;
ConstantPieces constantPieces;
CallDetails callDetails;
DialScript dialScript;

namespace {

constexpr std::string_view kCreditLines[] = {
    "Writes the dial scripts with which the mailer calls remote systems",
    "through the packet network's outdial service.",
    "Your network id and password come from CONFIG.QX in this directory;",
    "each script goes to a file named by the node's address in hexadecimal.",
    "Press Ctrl-C at a prompt to end.",
};

constexpr std::string_view kHelpScreen[] = {
    "",
    "",
    "   ***** An ERROR has occurred ***** ",
    "",
    "Perhaps you have not set up a CONFIG.QX file.  The file",
    "can be created in this format:",
    "",
    "C>copy con:config.qx",
    "your_pcp_id_#",
    "your_pcp_password",
    "^Z",
    "",
    "Now it should execute with no problems.  Pressing ^C will",
    "terminate the program.",
    "",
    "Any other ERRORS => Who Knows???",
    "",
    "For help, read the README.md that comes with the program",
    "and",
    "its manual page, velmora(1).",
};

}  // namespace

int run(platform::Platform& platform, const Settings& chosen) {
  settings = chosen;
  // Also when a test's exception cuts the run short.
  struct ValuesCleared {
    ~ValuesCleared() {
      settings = {};
      progress = {};
      credentials = {};
      constantPieces = {};
      callDetails = {};
      dialScript = {};
    }
  } cleared;
  return textio::runProcess(platform, settings.csv ? &writeCsvScripts : &main);
}

void main() {
  textio::armFailureTrap(showHelpScreen);
  textio::printLine("");
  textio::printLine("");
  textio::printLine("Velmora - v. 0.02");
  for (std::string_view line : kCreditLines) textio::printLine(line);
  loadCredentials();
  setConstantPieces();
  for (;;) {
    textio::storeText(dialScript.scriptText, constantPieces.emptyText);
    enterCallDetails();
    composeDialScript();
    writeScriptFile();
  }
}

void setConstantPieces() {
  ConstantPieces& pieces = constantPieces;
  textio::storeText(pieces.extension, ".SCR");
  textio::storeText(pieces.separator, "|");
  textio::storeText(pieces.tilde, "~");
  textio::storeText(pieces.carriageReturn, textio::charText(13));
  textio::storeText(pieces.lineFeed, textio::charText(10));
  textio::storeText(pieces.emptyText, "");
  textio::storeText(pieces.enquiry, textio::charText(5));
}

// The report line comes before the file is opened, so that a failure to write it follows the
// line; " Done!" only once the file is closed.
void writeScriptFile() {
  progress.step = Step::writing;
  textio::printLine("");
  textio::printText("Generating Script for ");
  textio::printLine(callDetails.nodeLabel);
  textio::openChannel("O", 1, callDetails.scriptFileName, -1);
  textio::writeTextLine(1, dialScript.scriptText);
  textio::closeChannels({1});
  textio::printText(callDetails.scriptFileName);
  textio::printLine(" Done!");
}

void showHelpScreen() {
  reportFailureCause();
  for (std::string_view line : kHelpScreen) textio::printLine(line);
  textio::endProgram();
}

}  // namespace generator
