// The rows of a CSV file (comma-separated, fields optionally in double quotes with a doubled
// quote for a quote, lines ended by CR LF or LF, the last one perhaps not), as the CSV mode
// reads them: a byte order mark at the start and blank lines are passed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace generator {

struct CsvRow {
  int line = 0;  // the physical line the row starts on, from 1
  std::vector<std::string> fields;
  std::string fault;  // why the row cannot be read, or empty
};

std::vector<CsvRow> csvRows(std::string_view data);

}  // namespace generator
