// The texts the program is expected to show and write, for the tests that run it and for those
// that simulate it.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_test {

inline const std::string kBanner =
    "\r\n\r\nVelmora - v. 0.02\r\n"
    "Writes the dial scripts with which the mailer calls remote systems\r\n"
    "through the packet network's outdial service.\r\n"
    "Your network id and password come from CONFIG.QX in this directory;\r\n"
    "each script goes to a file named by the node's address in hexadecimal.\r\n"
    "Press Ctrl-C at a prompt to end.\r\n";

// The Windows program names the documents of its zip: the tests built for Windows run it, and
// the native ones run it under Wine through the build's velmora-wine.
inline bool testsTheWindowsProgram() {
#ifdef _WIN32
  return true;
#else
  const char* program = std::getenv("VELMORA_PROGRAM");
  return program != nullptr && std::string_view(program).ends_with("velmora-wine");
#endif
}

inline const std::string kHelpScreen =
    "\r\n\r\n   ***** An ERROR has occurred ***** \r\n\r\n"
    "Perhaps you have not set up a CONFIG.QX file.  The file\r\n"
    "can be created in this format:\r\n\r\n"
    "C>copy con:config.qx\r\nyour_pcp_id_#\r\nyour_pcp_password\r\n^Z\r\n\r\n"
    "Now it should execute with no problems.  Pressing ^C will\r\n"
    "terminate the program.\r\n\r\n"
    "Any other ERRORS => Who Knows???\r\n\r\n" +
    std::string(testsTheWindowsProgram()
                    ? "For help, read the README.txt that comes with the program\r\nand\r\n"
                      "its manual, velmora.txt.\r\n"
                    : "For help, read the README.md that comes with the program\r\nand\r\n"
                      "its manual page, velmora(1).\r\n");

inline const std::string kNetPrompt = "Enter net number: (Ctl-C to end) ";
inline const std::string kNodePrompt = "Enter node number: ";
inline const std::string kSpeedPrompt = "Enter Baud Rate: (3/12/24) ";
inline const std::string kAccessPrompt = "Enter access code: (SSCCC) where SS = state, CCC = city ";
inline const std::string kPhonePrompt = "Enter 7 digit phone number (no area code): ";

// The dial script for these values, as the file holds it.
inline std::string script(const std::string& dialTarget, const std::string& id,
                          const std::string& password, const std::string& phone) {
  return "@~~\r\nD\r\n|TERMINAL=|D1\r\n|@|~C D/" + dialTarget + "," + id + "\r\n" +
         "|PASSWORD = |" + password + "\r\n|CONNECTED\r\n|~ATZ\r\n|OK\r\n|\x05\r\n|*|D" + phone +
         "\r\n|DIALING...|\r\n|*|R\r\n|RETRIES|2\r\n|ANSWER TONE\r\n";
}

// One pass as standard output shows it: each prompt followed by its answer, then the report.
inline std::string pass(const std::vector<std::string>& answers, const std::string& label,
                        const std::string& fileName) {
  const std::string prompts[] = {kNetPrompt, kNodePrompt, kSpeedPrompt, kAccessPrompt,
                                 kPhonePrompt};
  std::string shown = "\r\n";
  for (size_t i = 0; i < 5; ++i) shown += prompts[i] + answers[i] + "\r\n";
  return shown + "\r\nGenerating Script for " + label + "\r\n" + fileName + " Done!\r\n";
}

// Answers as standard input gives them: each ended by a carriage return.
inline std::string answers(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r";
  return bytes;
}

inline const std::string kConfig = "ABC123\r\nSECRET99\r\n\x1a";

}  // namespace velmora_test
