// The cause of a failed run in plain words, for the line on standard error: what the run was
// doing when it failed, the file it was reading or writing, and the system's reason.
#include <optional>
#include <string>
#include <string_view>

#include "generator/generator.h"
#include "textio/failure.h"
#include "textio/messages.h"
#include "textio/process.h"

namespace generator {
namespace {

// The answers of a pass, by their place.
constexpr std::string_view kOrdinals[] = {"1st", "2nd", "3rd", "4th", "5th"};

// Whether a number rounds to a whole number from 0 to 65535, as a script's name needs.
bool fitsFourHexDigits(float number) { return number >= -0.5F && number < 65535.5F; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace

// The numbers as the node label shows them.
std::string numbersOutOfRange(const Run& run) {
  const CallDetails& callDetails = run.callDetails;
  const std::string_view label = callDetails.nodeLabel.bytes();
  const size_t slash = label.find('/');
  std::string cause;
  if (!fitsFourHexDigits(callDetails.netNumber)) {
    cause = "net number " + trimmed(label.substr(0, slash));
  }
  if (!fitsFourHexDigits(callDetails.nodeNumber)) {
    if (!cause.empty()) cause += " and ";
    cause += "node number " + trimmed(label.substr(slash + 1));
  }
  if (cause.empty()) return cause;
  const bool both = cause.find(" and ") != std::string::npos;
  return cause + (both ? " do not" : " does not") + " fit four hexadecimal digits";
}

namespace {

std::string answersEnded(const Run& run) {
  const int given = run.progress.answers;
  std::string cause = "the answers ended inside a pass: " + std::to_string(given) +
                      (given == 1 ? " answer and " : " answers and ");
  const textio::AnswerSoFar& answer = run.process.console.answerSoFar;
  const std::string_view next = kOrdinals[given];
  if (!answer.started) return cause + "no " + std::string(next);
  cause += "an unfinished " + std::string(next);
  if (answer.unfinished.empty()) return cause;
  return cause + " (no carriage return after \"" + textio::shownSafely(answer.unfinished) + "\")";
}

std::string credentialsCause(Run& run, uint8_t failure) {
  const Settings& settings = run.settings;
  const std::string name = textio::shownFileName(settings.configName) + ": ";
  if (failure == textio::kFileNotFound) {
    if (settings.directoryShown.empty()) return name + "not found";
    return name + "not found in " + textio::shownSafely(settings.directoryShown);
  }
  if (failure == textio::kInputPastEndOfFile) {
    // The reason, where there is one, says why the data ended there.
    const std::string& why = run.process.trap.handled.reason;
    return name + "ends before the " +
           (run.progress.step == Step::readingNetworkId ? "network id" : "password") +
           (why.empty() ? "" : ": " + why);
  }
  return name + textio::handledFailureReason(run.process);
}

}  // namespace

void reportFailureCause(Run& run) {
  textio::Process& process = run.process;
  const uint8_t failure = textio::handledFailure(process);
  if (failure == textio::kOutOfMemory) {
    const std::optional<CsvInput>& csv = run.settings.csv;
    return textio::reportFailure(process,
                                 (csv ? csv->name + ": " : std::string()) + "no memory left");
  }
  switch (run.progress.step) {
    case Step::readingNetworkId:
    case Step::readingPassword:
      return textio::reportFailure(process, credentialsCause(run, failure));
    case Step::answering:
      if (failure != textio::kInputPastEndOfFile) break;
      if (run.process.console.answerSoFar.unreadable) {
        return textio::reportFailure(
            process, "standard input: " + textio::handledFailureReason(run.process));
      }
      // The end of a batch: the answers ended where the next pass would begin.
      if (run.progress.answers == 0 && !run.process.console.answerSoFar.started) return;
      return textio::reportFailure(process, answersEnded(run));
    case Step::naming:
      if (const std::string cause = numbersOutOfRange(run); !cause.empty()) {
        return textio::reportFailure(process, cause);
      }
      break;
    case Step::takingRows:
      break;
    case Step::writing:
      return textio::reportFailure(process, std::string(run.callDetails.scriptFileName.bytes()) +
                                                ": " + textio::handledFailureReason(run.process));
  }
  textio::reportFailure(process, textio::handledFailureReason(process));
}

}  // namespace generator
