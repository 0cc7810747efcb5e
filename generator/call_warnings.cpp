#include "generator/call_warnings.h"

#include <algorithm>
#include <string_view>

#include "textio/conversions.h"
#include "textio/messages.h"

namespace generator {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

std::string quoted(std::string_view text) { return "\"" + textio::shownSafely(text) + "\""; }

// A text answer: what its prompt asks for, and how the warning says it.
struct TextRule {
  bool (*fits)(std::string_view);
  const char* expected;
};

bool isSpeed(std::string_view text) { return text == "3" || text == "12" || text == "24"; }
bool isAccessCode(std::string_view text) {
  return text.size() == 5 && std::all_of(text.begin(), text.end(), isAsciiLetter);
}
bool isPhoneNumber(std::string_view text) {
  return text.size() == 7 && std::all_of(text.begin(), text.end(), isDigit);
}

constexpr TextRule kTextRules[] = {
    {isSpeed, "is not 3, 12 or 24 (300, 1200, 2400 baud)"},
    {isAccessCode, "is not five letters (SSCCC: two for the state, three for the city)"},
    {isPhoneNumber, "is not seven digits (no area code)"},
};

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace

const AnswerNames& dialogueAnswerNames() {
  static const AnswerNames names = {"net number", "node number", "speed", "access code",
                                    "phone number"};
  return names;
}

std::vector<std::string> callWarnings(const CallDetails& call, const AnswerNames& names,
                                      std::array<bool, 2> emptyNumbers) {
  std::vector<std::string> warnings;
  const float numbers[] = {call.netNumber, call.nodeNumber};
  const std::string_view label = call.nodeLabel.bytes();
  const std::string_view shown[] = {label.substr(0, label.find('/')),
                                    label.substr(label.find('/') + 1)};
  for (size_t i = 0; i < 2; ++i) {
    const int32_t whole = textio::roundToWhole(numbers[i]);
    if (emptyNumbers[i]) {
      warnings.push_back(names[i] + " is empty");
    } else if (numbers[i] != static_cast<float>(whole)) {
      warnings.push_back(names[i] + " " + trimmed(shown[i]) +
                         " is not a whole number: the script is named for " +
                         std::to_string(whole));
    }
  }
  const std::string_view texts[] = {call.speedText.bytes(), call.accessCode.bytes(),
                                    call.phoneNumber.bytes()};
  for (size_t i = 0; i < 3; ++i) {
    // The answer is named only when it is warned of: most rows have no warning.
    const auto named = [&] { return names[i + 2] + " " + quoted(texts[i]) + " "; };
    if (!std::all_of(texts[i].begin(), texts[i].end(), isAscii)) {
      warnings.push_back(named() + "holds a byte above 127, which the mailer may not send");
    } else if (!kTextRules[i].fits(texts[i])) {
      warnings.push_back(named() + kTextRules[i].expected);
    }
  }
  return warnings;
}

}  // namespace generator
