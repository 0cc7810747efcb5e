// The cause of a failed run in plain words, for the line on standard error: what the run was
// doing when it failed, the file it was reading or writing, and the system's reason.
#include <string>
#include <string_view>

#include "generator/generator.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/messages.h"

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
std::string numbersOutOfRange() {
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

std::string answersEnded() {
  const int given = progress.answers;
  std::string cause = "the answers ended inside a pass: " + std::to_string(given) +
                      (given == 1 ? " answer and " : " answers and ");
  const textio::AnswerSoFar& answer = textio::console.answerSoFar;
  const std::string_view next = kOrdinals[given];
  if (!answer.started) return cause + "no " + std::string(next);
  cause += "an unfinished " + std::string(next);
  if (answer.unfinished.empty()) return cause;
  return cause + " (no carriage return after \"" + textio::shownSafely(answer.unfinished) + "\")";
}

std::string credentialsCause(uint8_t failure) {
  const std::string name = textio::shownSafely(settings.configName) + ": ";
  if (failure == textio::kFileNotFound) {
    if (settings.directoryShown.empty()) return name + "not found";
    return name + "not found in " + textio::shownSafely(settings.directoryShown);
  }
  if (failure == textio::kInputPastEndOfFile) {
    return name + "ends before the " +
           (progress.step == Step::readingNetworkId ? "network id" : "password");
  }
  return name + textio::handledFailureReason();
}

}  // namespace

void reportFailureCause() {
  const uint8_t failure = textio::handledFailure();
  if (failure == textio::kOutOfMemory) return textio::reportFailure("out of memory");
  switch (progress.step) {
    case Step::readingNetworkId:
    case Step::readingPassword:
      return textio::reportFailure(credentialsCause(failure));
    case Step::answering:
      if (failure != textio::kInputPastEndOfFile) break;
      if (textio::console.answerSoFar.unreadable) {
        return textio::reportFailure("standard input: " + textio::handledFailureReason());
      }
      // The end of a batch: the answers ended where the next pass would begin.
      if (progress.answers == 0 && !textio::console.answerSoFar.started) return;
      return textio::reportFailure(answersEnded());
    case Step::naming:
      if (const std::string cause = numbersOutOfRange(); !cause.empty()) {
        return textio::reportFailure(cause);
      }
      break;
    case Step::takingRows:
      break;
    case Step::writing:
      return textio::reportFailure(std::string(callDetails.scriptFileName.bytes()) + ": " +
                                   textio::handledFailureReason());
  }
  textio::reportFailure(textio::handledFailureReason());
}

}  // namespace generator
