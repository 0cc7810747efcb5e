// A CSV file read record by record, with each separator or with the one its first line shows.
// The reading ends, or stops with a cause, without a crash; every record keeps its fields to the
// bounds (256 fields of 257 bytes at most, the counts in order, the lines rising); and the
// records read without a fault, written back with every field quoted, read back the same.
#include "generator/csv_rows.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

using Fields = std::vector<std::string>;

// The records of bytes, or nothing when the reader stopped.
std::optional<std::vector<generator::CsvRecord>> recordsOf(std::string_view bytes, char separator) {
  std::vector<generator::CsvRecord> records;
  try {
    generator::CsvReader reader(generator::heldBytes(bytes), separator);
    generator::CsvRecord record;
    while (reader.next(record)) {
      FUZZ_CHECK(record.fields.size() <= 256 && record.fields.size() <= record.fieldCount);
      FUZZ_CHECK(record.filledCount <= record.fieldCount && record.fieldCount >= 1);
      for (const std::string& field : record.fields) FUZZ_CHECK(field.size() <= 256);
      FUZZ_CHECK(records.empty() || record.line > records.back().line);
      records.push_back(record);
    }
  } catch (const generator::CsvStop& stop) {
    FUZZ_CHECK(!stop.cause.empty());
    return std::nullopt;
  }
  return records;
}

std::string quotedRow(const Fields& fields, char separator) {
  std::string row;
  for (const std::string& field : fields) {
    if (&field != &fields.front()) row += separator;
    row += '"';
    for (const char c : field) row += c == '"' ? std::string("\"\"") : std::string(1, c);
    row += '"';
  }
  return row + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char separator : {'\0', ',', ';', '\t'}) {
    const auto records = recordsOf(bytes, separator);
    if (!records) continue;
    std::string written;
    std::vector<Fields> expected;
    for (const generator::CsvRecord& record : *records) {
      const bool whole = record.fields.size() == record.fieldCount &&
                         std::all_of(record.fields.begin(), record.fields.end(),
                                     [](const std::string& field) { return field.size() <= 255; });
      if (!record.fault.empty() || !whole) continue;
      expected.push_back(record.fields);
      written += quotedRow(record.fields, separator == '\0' ? ',' : separator);
    }
    const auto again = recordsOf(written, separator == '\0' ? ',' : separator);
    FUZZ_CHECK(again.has_value() && again->size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK((*again)[i].fields == expected[i]);
  }
  return 0;
}
