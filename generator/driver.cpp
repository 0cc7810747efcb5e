#include <string_view>

#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/failure.h"

namespace generator {

using textio::Text;

Text networkId;
Text networkPassword;
Text extension;
Text separator;
Text tilde;
Text carriageReturn;
Text lineFeed;
Text emptyText;
Text enquiry;
float netNumber = 0;
float nodeNumber = 0;
Text speedText;
Text accessCode;
Text phoneNumber;
Text nodeLabel;
Text hexNet;
Text hexNode;
Text scriptFileName;
Text dialTarget;
Text scriptText;
Text scriptLine;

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

void main() {
  textio::armFailureTrap(showHelpScreen);
  textio::printLine("");
  textio::printLine("");
  textio::printLine("Velmora - v. 0.02");
  for (std::string_view line : kCreditLines) textio::printLine(line);
  loadCredentials();
  textio::storeText(extension, ".SCR");
  textio::storeText(separator, "|");
  textio::storeText(tilde, "~");
  textio::storeText(carriageReturn, textio::charText(13));
  textio::storeText(lineFeed, textio::charText(10));
  textio::storeText(emptyText, "");
  textio::storeText(enquiry, textio::charText(5));
  for (;;) {
    textio::storeText(scriptText, emptyText);
    enterCallDetails();
    composeDialScript();
    writeScriptFile();
  }
}

// The report line comes before the file is opened, so that a failure to write it follows the
// line; " Done!" only once the file is closed.
void writeScriptFile() {
  textio::printLine("");
  textio::printText("Generating Script for ");
  textio::printLine(nodeLabel);
  textio::openChannel("O", 1, scriptFileName, -1);
  textio::writeTextLine(1, scriptText);
  textio::closeChannels({1});
  textio::printText(scriptFileName);
  textio::printLine(" Done!");
}

void showHelpScreen() {
  for (std::string_view line : kHelpScreen) textio::printLine(line);
  textio::endProgram();
}

}  // namespace generator
