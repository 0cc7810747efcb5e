// Text shaping as the console text entry judges it. Whatever the line, shapeText gives a text
// that stands in the line: after an opening quote, the bytes up to the closing quote or the end,
// with no quote among them; otherwise the bytes up to a comma or the end, with no comma and no
// space at its end, the spaces it dropped standing between the text and where it stopped. A text
// shaped again gives itself; blanks in front change nothing. The console entry on a fake PC
// accepts exactly the lines whose text only field blanks follow, and asks again for the others.
#include <string>
#include <string_view>

#include "fuzz/console_entry.h"
#include "fuzz/fuzz_check.h"
#include "textio/failure.h"
#include "textio/field_entry.h"

namespace {

bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

struct Shaped {
  std::string text;
  size_t position = 0;
  bool accepted = false;  // only field blanks follow the text
};

Shaped shape(std::string_view line) {
  Shaped shaped;
  size_t position = 0;
  textio::TextPool pool;
  shaped.text = textio::shapeText(pool, line, position).bytes();
  fuzz::checkTextPoolEmpty(pool);
  FUZZ_CHECK(position <= line.size());
  shaped.position = position;
  while (position < line.size() && isFieldBlank(line[position])) ++position;
  shaped.accepted = position == line.size();
  return shaped;
}

void checkStandsInLine(std::string_view line, const Shaped& shaped) {
  size_t start = 0;
  while (start < line.size() && isFieldBlank(line[start])) ++start;
  const std::string& text = shaped.text;
  if (start < line.size() && line[start] == '"') {
    const size_t end = start + 1 + text.size();
    FUZZ_CHECK(text.find('"') == std::string::npos);
    FUZZ_CHECK(line.substr(start + 1, text.size()) == text);
    FUZZ_CHECK(shaped.position == (end == line.size() ? end : end + 1));
    FUZZ_CHECK(end == line.size() || line[end] == '"');
    FUZZ_CHECK(shape('"' + text + '"').text == text);
    return;
  }
  const size_t end = start + text.size();
  FUZZ_CHECK(line.substr(start, text.size()) == text);
  FUZZ_CHECK(text.find(',') == std::string::npos);
  FUZZ_CHECK(text.empty() || text.back() != ' ');
  FUZZ_CHECK(shaped.position >= end);
  FUZZ_CHECK(line.substr(end, shaped.position - end).find_first_not_of(' ') ==
             std::string_view::npos);
  FUZZ_CHECK(shaped.position == line.size() || line[shaped.position] == ',');
  const Shaped again = shape(text);
  FUZZ_CHECK(again.text == text && again.position == text.size());
}

void checkConsoleEntry(std::string_view line) {
  const std::string typed = fuzz::typedCharacters(line);
  const Shaped shaped = shape(typed);
  const fuzz::ConsoleEntry entry = fuzz::enterOnConsole(false, typed, "x");
  if (shaped.accepted) {
    FUZZ_CHECK(entry.output == fuzz::acceptedOutput(typed));
    FUZZ_CHECK(entry.text == shaped.text);
  } else {
    FUZZ_CHECK(entry.output == fuzz::refusedOutput(typed, "", "x"));
    FUZZ_CHECK(entry.text == "x");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const Shaped shaped = shape(line);
  checkStandsInLine(line, shaped);

  const Shaped afterBlanks = shape("\n \t" + line);
  FUZZ_CHECK(afterBlanks.text == shaped.text && afterBlanks.accepted == shaped.accepted);
  FUZZ_CHECK(afterBlanks.position == shaped.position + 3);

  checkConsoleEntry(line);
  return 0;
}
