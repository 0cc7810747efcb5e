/*
 * Splits the text of a CSV file into rows in one pass from front to back. csvRows passes over
 * blank lines and gives each row a fresh RowReader, then takes the position and line count back
 * from it to go on. A malformed row is still returned, with its fault set, so the caller can
 * refuse it and take the next.
 */
#include "generator/csv_rows.h"

namespace generator {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads one row from data at position, which it moves past the row's line end; line counts the
// physical lines passed.
class RowReader {
 public:
  RowReader(std::string_view data, size_t position, int line)
      : data_(data), position_(position), line_(line) {}

  CsvRow read() {
    CsvRow row;
    row.line = line_;
    for (;;) {
      row.fields.emplace_back();
      std::string& field = row.fields.back();
      if (peek() == '"') {
        if (!readQuoted(field)) {
          row.fault = "a quoted field that is not closed";
          position_ = data_.size();
          return row;
        }
        if (!atFieldEnd()) {
          row.fault = "text after the closing quote of a field";
          skipRestOfLine();
          return row;
        }
      } else {
        while (!atFieldEnd()) field += data_[position_++];
      }
      // A comma always opens another field, even at the end of a line: "a,b," gives three fields,
      // the last one empty.
      if (peek() != ',') break;
      ++position_;
    }
    endLine();
    return row;
  }

  size_t position() const { return position_; }
  int line() const { return line_; }

 private:
  int peek() const {
    return position_ < data_.size() ? static_cast<unsigned char>(data_[position_]) : -1;
  }
  // A CR counts as a line end only with an LF right after it; alone it stays in the field as data.
  bool atLineEnd() const {
    return peek() == -1 || peek() == '\n' ||
           (peek() == '\r' && position_ + 1 < data_.size() && data_[position_ + 1] == '\n');
  }
  bool atFieldEnd() const { return atLineEnd() || peek() == ','; }

  // Past the line end, if there is one.
  void endLine() {
    if (peek() == '\r') ++position_;
    if (peek() == '\n') ++position_;
    ++line_;
  }
  void skipRestOfLine() {
    while (!atLineEnd()) ++position_;
    endLine();
  }

  // A quoted field, line ends inside it included; false when the data ends before the quote
  // that closes it.
  bool readQuoted(std::string& field) {
    ++position_;
    for (;;) {
      if (peek() == -1) return false;
      const char c = data_[position_++];
      if (c == '"') {
        // A second quote right after the first stands for one quote character: "a""b" is read as
        // a"b.
        if (peek() != '"') return true;
        ++position_;
      }
      // Line ends inside quotes count too, so that later rows keep their true line numbers; this
      // row keeps the line it started on.
      if (c == '\n') ++line_;
      field += c;
    }
  }

  std::string_view data_;
  size_t position_;
  int line_;
};

bool isBlankLine(std::string_view data, size_t position) {
  while (position < data.size() && (data[position] == ' ' || data[position] == '\t')) ++position;
  return position == data.size() || data[position] == '\n' || data.substr(position, 2) == "\r\n";
}

}  // namespace

std::vector<CsvRow> csvRows(std::string_view data) {
  std::vector<CsvRow> rows;
  size_t position = data.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  int line = 1;
  while (position < data.size()) {
    if (isBlankLine(data, position)) {
      const size_t end = data.find('\n', position);
      position = end == std::string_view::npos ? data.size() : end + 1;
      ++line;
      continue;
    }
    RowReader reader(data, position, line);
    rows.push_back(reader.read());
    position = reader.position();
    line = reader.line();
  }
  return rows;
}

}  // namespace generator
