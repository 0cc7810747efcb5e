// Text fields read one after the other from a file holding the input, on a fake PC. The reading
// ends, with failure 62 (or failure 5 for a field longer than a Text), after at most one field
// per byte, and stays at the end. No field holds a NUL or a Ctrl-Z; one that holds a comma, a
// line end or a space at its end came from quotes and holds no quote. The same fields come from
// the file with its NUL bytes removed, cut at its first Ctrl-Z, with anything behind an added
// Ctrl-Z, and with spaces in front; and writing the fields back one per line, quoted where they
// hold no quote, reads them back unchanged.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/fake_platform.h"
#include "textio/channels.h"
#include "textio/failure.h"
#include "textio/field_entry.h"
#include "textio/process.h"

namespace {

struct Reading {
  std::vector<std::string> fields;
  int end = 0;  // the failure that ended the reading
  bool operator==(const Reading&) const = default;
};

template <typename Action>
int failureOf(const Action& action) {
  try {
    action();
  } catch (const textio::Failure& failure) {
    return failure.number;
  }
  return 0;
}

Reading readAll(const std::string& bytes) {
  platform::FakePlatform fake;
  textio::Process process(fake);
  fake.addFile("C:\\CONFIG.QX", bytes);
  textio::openChannel(process.channels, "I", 2, "config.qx", -1);
  Reading reading;
  while (reading.end == 0) {
    FUZZ_CHECK(reading.fields.size() <= bytes.size());
    try {
      reading.fields.emplace_back(textio::readTextField(process, 2).bytes());
    } catch (const textio::Failure& failure) {
      reading.end = failure.number;
    }
  }
  if (reading.end == textio::kInputPastEndOfFile) {
    FUZZ_CHECK(failureOf([&] { textio::readTextField(process, 2); }) ==
               textio::kInputPastEndOfFile);
  }
  FUZZ_CHECK(failureOf([&] { textio::closeAllChannels(process.channels); }) == 0);
  FUZZ_CHECK(fake.openHandleCount() == 0);
  fuzz::checkTextPoolEmpty(process.pool);
  return reading;
}

void checkFields(const std::string& bytes, const Reading& reading) {
  const size_t data = bytes.find('\x1a') == std::string::npos ? bytes.size() : bytes.find('\x1a');
  FUZZ_CHECK(reading.end == textio::kInputPastEndOfFile ||
             (reading.end == textio::kIllegalFunctionCall && data > textio::kMaxTextLength));
  size_t total = 0;
  for (const std::string& field : reading.fields) {
    total += field.size();
    FUZZ_CHECK(field.find_first_of(std::string_view("\0\x1a", 2)) == std::string::npos);
    const bool quoted =
        field.find_first_of(",\r\n") != std::string::npos ||
        (!field.empty() && (field.back() == ' ' || field[0] == ' ' || field[0] == '\t'));
    if (quoted) FUZZ_CHECK(field.find('"') == std::string::npos);
  }
  FUZZ_CHECK(total <= data);
}

std::string withoutNul(std::string bytes) {
  std::erase(bytes, '\0');
  return bytes;
}

// The fields one per line: quoted, or as they stand when they hold a quote (and so came from
// an unquoted field, which holds no comma or line end and has no blank at either end).
std::string writtenBack(const std::vector<std::string>& fields) {
  std::string bytes;
  for (const std::string& field : fields) {
    bytes += field.find('"') == std::string::npos ? '"' + field + '"' : field;
    bytes += "\r\n";
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Reading reading = readAll(bytes);
  checkFields(bytes, reading);

  FUZZ_CHECK(readAll(withoutNul(bytes)) == reading);
  FUZZ_CHECK(readAll(bytes.substr(0, bytes.find('\x1a'))) == reading);
  FUZZ_CHECK(readAll(bytes + "\x1a"
                             "x,y\r\n") == reading);
  FUZZ_CHECK(readAll("  " + bytes) == reading);
  if (reading.end == textio::kInputPastEndOfFile) {
    FUZZ_CHECK(readAll(writtenBack(reading.fields)).fields == reading.fields);
  }
  return 0;
}
