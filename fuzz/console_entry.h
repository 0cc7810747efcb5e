// A console entry made the way a user makes it with standard input and output redirected: the
// line as typed, then a second line, which the entry takes only when it refuses the first.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tests/support/fake_platform.h"
#include "textio/failure.h"
#include "textio/field_entry.h"
#include "textio/line_editor.h"
#include "textio/process.h"

namespace fuzz {

inline constexpr std::string_view kPrompt = "Field? ";

// The bytes of line that redirected standard input enters as typed characters, as many as an
// entry line holds. The other bytes are editing keys, end the line or break the program.
inline std::string typedCharacters(std::string_view line) {
  std::string typed;
  for (const char c : line) {
    const auto byte = static_cast<uint8_t>(c);
    const bool character = byte >= 32 || byte == 1 || byte == 4 || (byte >= 15 && byte <= 17) ||
                           byte == 19 || (byte >= 22 && byte <= 26);
    if (character && typed.size() < textio::kMaxEntryLength) typed += c;
  }
  return typed;
}

struct ConsoleEntry {
  std::string output;  // what reached standard output
  float number = 0;
  std::string text;
};

namespace detail {
inline bool enteringNumber = false;
inline ConsoleEntry* entry = nullptr;

inline void enterOneField(textio::Process& process) {
  if (enteringNumber) {
    entry->number = textio::enterNumberField(process, kPrompt);
  } else {
    entry->text = textio::enterTextField(process, kPrompt).bytes();
  }
  textio::endProgram(process);
}
}  // namespace detail

// Runs one number or text entry on a fake PC; line must hold typed characters only.
inline ConsoleEntry enterOnConsole(bool number, const std::string& line,
                                   const std::string& fallback) {
  platform::FakePlatform fake;
  fake.redirectInput(line + '\r' + fallback + '\r');
  fake.redirectOutput();
  ConsoleEntry entry;
  detail::enteringNumber = number;
  detail::entry = &entry;
  textio::Process process(fake);
  FUZZ_CHECK(textio::runProcess(process, [&process] { detail::enterOneField(process); }) == 0);
  FUZZ_CHECK(fake.ended && fake.outcome == platform::Outcome::success);
  checkTextPoolEmpty(process.pool);
  entry.output = fake.outputBytes;
  return entry;
}

// What standard output shows for an accepted line, or for a refused one (with the message of
// the failure that refused it, if any) followed by the accepted fallback.
inline std::string acceptedOutput(const std::string& line) {
  return std::string(kPrompt) + line + "\r\n";
}
inline std::string refusedOutput(const std::string& line, std::string_view message,
                                 const std::string& fallback) {
  std::string shown = std::string(kPrompt) + line + "\r\n\r\n";
  if (!message.empty()) shown += std::string(message) + "\r\n";
  return shown + "Redo from start\r\n" + acceptedOutput(fallback);
}

}  // namespace fuzz
