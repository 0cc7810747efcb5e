/*
 * Runs the program in one of four modes: listing scripts, refreshing them, writing them from CSV
 * rows, or holding a dialogue at the console. The dialogue loads the credentials and the constant
 * pieces once, then repeats a pass that takes the call details, composes a script from them and
 * writes it to a file. All steps share one Run, which carries the settings, the script text, the
 * progress that names a failure's cause, and the warnings held back until the dialogue is over.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "generator/call_warnings.h"
#include "generator/generator.h"
#include "platform/platform.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/process.h"

namespace generator {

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
// The documents that come with the program: on Windows those of its zip.
#ifdef _WIN32
    "For help, read the README.txt that comes with the program",
    "and",
    "its manual, velmora.txt.",
#else
    "For help, read the README.md that comes with the program",
    "and",
    "its manual page, velmora(1).",
#endif
};

}  // namespace

// The modes are tried in order and the first one set wins: with both list and csv set, only the
// listing is done. The warnings after the dialogue do not change the status returned.
int run(textio::Process& process, const Settings& chosen) {
  Run run(process, chosen);
  if (run.settings.list) return textio::runProcess(process, [&run] { listScripts(run); });
  if (run.settings.refresh) return textio::runProcess(process, [&run] { refreshScripts(run); });
  if (run.settings.csv) return textio::runProcess(process, [&run] { writeCsvScripts(run); });
  const int status = textio::runProcess(process, [&run] { main(run); });
  // The terminal is given back: the dialogue's screen and standard output stay as they were.
  for (const std::string& warning : run.scriptWarnings) {
    platform::writeMessage("velmora: warning: " + warning + "\n");
  }
  return status;
}

void main(Run& run) {
  textio::Console& console = run.process.console;
  textio::TextPool& pool = run.process.pool;
  // Armed before the credentials are read, so that a failure there also leads to the help screen.
  textio::armFailureTrap(run.process, [&run] { showHelpScreen(run); });
  textio::printLine(console, "");
  textio::printLine(console, "");
  textio::printLine(console, "Velmora - v. 0.02");
  for (std::string_view line : kCreditLines) textio::printLine(console, line);
  loadCredentials(run);
  setConstantPieces(run);
  // The loop has no exit of its own; it is left only when a step inside it ends the run.
  for (;;) {
    // The pieces are added to the script text, so without this a second script would begin with
    // the whole of the first.
    textio::storeText(pool, run.dialScript.scriptText, run.constantPieces.emptyText);
    enterCallDetails(run);
    composeDialScript(run);
    writeScriptFile(run);
  }
}

// Must run before the first pass, which uses emptyText to clear the script. The separator leads
// most script lines: "|", "OK", 13 and 10 give "|OK" and a line end.
void setConstantPieces(Run& run) {
  textio::TextPool& pool = run.process.pool;
  ConstantPieces& pieces = run.constantPieces;
  textio::storeText(pool, pieces.extension, ".SCR");
  textio::storeText(pool, pieces.separator, "|");
  textio::storeText(pool, pieces.tilde, "~");
  textio::storeText(pool, pieces.carriageReturn, textio::charText(pool, 13));
  textio::storeText(pool, pieces.lineFeed, textio::charText(pool, 10));
  textio::storeText(pool, pieces.emptyText, "");
  textio::storeText(pool, pieces.enquiry, textio::charText(pool, 5));
}

// The report line comes before the file is opened, so that a failure to write it follows the
// line; " Done!" only once the file is closed.
void writeScriptFile(Run& run) {
  textio::Console& console = run.process.console;
  textio::Channels& channels = run.process.channels;
  const CallDetails& call = run.callDetails;
  // From here on a failure is reported under the script's file name, even one in the lines printed
  // before the file is opened.
  run.progress.step = Step::writing;
  textio::printLine(console, "");
  textio::printText(console, "Generating Script for ");
  textio::printLine(console, call.nodeLabel);
  textio::openChannel(channels, "O", 1, call.scriptFileName, -1);
  textio::writeTextLine(channels, 1, run.dialScript.scriptText);
  textio::closeChannels(channels, {1});
  textio::printText(console, call.scriptFileName);
  textio::printLine(console, " Done!");
  // Each warning bears the file name, since one run may write many scripts.
  for (const std::string& warning : callWarnings(call, dialogueAnswerNames())) {
    run.scriptWarnings.push_back(std::string(call.scriptFileName.bytes()) + ": " + warning);
  }
}

// The cause comes first, then the help text. When input ends before a pass has its first answer,
// no cause is reported, but the help text is still printed.
void showHelpScreen(Run& run) {
  reportFailureCause(run);
  for (std::string_view line : kHelpScreen) textio::printLine(run.process.console, line);
  textio::endProgram(run.process);
}

}  // namespace generator
