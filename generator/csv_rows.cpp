#include "generator/csv_rows.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace generator {
namespace {

constexpr size_t kBufferSize = 65536;
constexpr size_t kKeptFields = 256;  // a header may name a column this far right
// A record is ended by force past this: a file that never ends a line is no CSV file.
constexpr size_t kLongestRecord = size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(int byte) { return byte == ' ' || byte == '\t'; }
bool isLineEnd(int byte) { return byte == '\n' || byte == '\r'; }

// A byte that take() needs to see alone outside quotes: a separator, a line end, a quote, a
// blank or NUL. The others are taken in runs.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  plain.fill(true);
  for (const char c : kSeparators) plain[static_cast<unsigned char>(c)] = false;
  for (const char c : {'\n', '\r', '"', ' ', '\t', '\0'})
    plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// The first line of text that holds more than blanks: how many of each separator it holds
// outside quotes, and whether its end is in text.
struct FirstLine {
  std::array<size_t, kSeparators.size()> separators{};
  bool whole = false;
};

FirstLine firstLineOf(std::string_view text) {
  FirstLine line;
  bool blank = true;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && isLineEnd(c)) {
      if (!blank) {
        line.whole = true;
        return line;
      }
      line.separators = {};
      continue;
    } else if (!quoted) {
      for (size_t i = 0; i < kSeparators.size(); ++i) line.separators[i] += c == kSeparators[i];
    }
    blank = blank && isBlank(c);
  }
  return line;
}

// UTF-16 without a byte order mark: a NUL in every other byte of the first line.
bool looksLikeUtf16(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < 2 || line.find_first_not_of('\0') == std::string_view::npos) return false;
  std::array<bool, 2> allNul = {true, true};  // at even places, at odd places
  for (size_t i = 0; i < line.size(); ++i) allNul[i % 2] = allNul[i % 2] && line[i] == '\0';
  return allNul[0] || allNul[1];
}

}  // namespace

bool holdsControlCharacter(std::string_view field) {
  return std::any_of(field.begin(), field.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

CsvSource heldBytes(std::string_view bytes) {
  return [bytes](char* place, size_t count) mutable {
    const size_t taken = std::min(count, bytes.size());
    bytes.copy(place, taken);
    bytes.remove_prefix(taken);
    return taken;
  };
}

CsvReader::CsvReader(CsvSource source, char separator)
    : source_(std::move(source)),
      separator_(separator),
      buffer_(std::make_unique<char[]>(kBufferSize)) {
  readFirstLine();
}

// The first line is in the buffer before any record is read, as far as the buffer holds it: it
// tells the encoding and, unless it was chosen, the separator.
void CsvReader::readFirstLine() {
  while (!firstLineOf({buffer_.get(), end_}).whole && fill()) {
  }
  const std::string_view start(buffer_.get(), end_);
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") || looksLikeUtf16(start)) {
    throw CsvStop{"UTF-16 text: save it as \"CSV UTF-8\""};
  }
  if (start.starts_with(kByteOrderMark)) begin_ = kByteOrderMark.size();
  if (separator_ == 0) separator_ = separatorOfFirstLine();
}

// The first of the separators that splits the first line into five fields or more; else a
// comma.
char CsvReader::separatorOfFirstLine() const {
  const FirstLine line = firstLineOf({buffer_.get() + begin_, end_ - begin_});
  for (size_t i = 0; i < kSeparators.size(); ++i) {
    if (line.separators[i] + 1 >= 5) return kSeparators[i];
  }
  return ',';
}

bool CsvReader::fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (ended_ || end_ == kBufferSize) return false;
  const size_t count = source_(buffer_.get() + end_, kBufferSize - end_);
  end_ += count;
  ended_ = count == 0;
  return !ended_;
}

int CsvReader::peek() {
  if (begin_ == end_ && !fill()) return -1;
  const auto byte = static_cast<unsigned char>(buffer_[begin_]);
  if (byte == 0) throw CsvStop{"a NUL byte: this is not a text file", line_};
  return byte;
}

bool CsvReader::next(CsvRecord& record) {
  if (peek() == -1) return false;
  record.line = line_;
  record.fields.clear();
  record.fieldCount = 0;
  record.filledCount = 0;
  record.separatorsSeen = {};
  record.fault.clear();
  recordBytes_ = 0;
  for (;;) {
    readField(record);
    if (peek() != separator_) break;
    take(record, nullptr, separator_);
  }
  endLine();
  return true;
}

// One field up to the separator or line end that ends it. Text after the closing quote makes
// the record a fault, and its quotes are still followed, so that a line end inside them does not
// end the record.
void CsvReader::readField(CsvRecord& record) {
  std::string* field = record.fieldCount < kKeptFields ? &record.fields.emplace_back() : nullptr;
  ++record.fieldCount;
  filled_ = false;
  const auto atFieldEnd = [this] {
    const int byte = peek();
    return byte == -1 || isLineEnd(byte) || byte == separator_;
  };
  if (peek() == '"') {
    readQuoted(record, field);
    while (!atFieldEnd()) {
      if (record.fault.empty()) record.fault = "text after the closing quote of a field";
      if (peek() == '"') {
        readQuoted(record, nullptr);
      } else {
        take(record, nullptr, static_cast<char>(peek()));
      }
    }
  } else {
    while (!atFieldEnd()) {
      if (!takePlainRun(field)) take(record, field, static_cast<char>(peek()));
    }
  }
  if (filled_) record.filledCount = record.fieldCount;
}

// From the opening quote past the closing one; line ends inside are part of the field.
void CsvReader::readQuoted(CsvRecord& record, std::string* field) {
  advance();
  quoted_ = true;
  for (;;) {
    const int byte = peek();
    if (byte == -1) {
      if (record.fault.empty()) record.fault = "a quoted field that is not closed";
      break;
    }
    if (byte == '"') {
      advance();
      if (peek() != '"') break;
    }
    take(record, field, static_cast<char>(byte));
    if (byte == '\n' || (byte == '\r' && peek() != '\n')) ++line_;
  }
  quoted_ = false;
}

// The next byte, into the field while it is shorter than a refused one; the separators outside
// quotes are counted.
void CsvReader::take(CsvRecord& record, std::string* field, char byte) {
  advance();
  if (++recordBytes_ > kLongestRecord) {
    throw CsvStop{quoted_ ? "a quoted field runs on for more than 1 MiB: is its closing quote "
                            "missing?"
                          : "a line longer than 1 MiB: this is not a CSV file",
                  record.line};
  }
  if (!quoted_) {
    for (size_t i = 0; i < kSeparators.size(); ++i)
      record.separatorsSeen[i] += byte == kSeparators[i];
  }
  if (!isBlank(byte)) filled_ = true;
  if (field != nullptr && field->size() <= kLongestField) field->push_back(byte);
}

// The plain bytes that the buffer holds from here, as take() would take them one by one; false
// when the next byte is not one of them.
bool CsvReader::takePlainRun(std::string* field) {
  const char* const start = buffer_.get() + begin_;
  const char* const stop = buffer_.get() + end_;
  const char* at = start;
  while (at != stop && kPlainBytes[static_cast<unsigned char>(*at)]) ++at;
  const auto count = static_cast<size_t>(at - start);
  // The byte past the longest record is taken alone, which refuses it.
  if (count == 0 || recordBytes_ + count > kLongestRecord) return false;
  begin_ += count;
  recordBytes_ += count;
  filled_ = true;
  if (field != nullptr && field->size() <= kLongestField) {
    field->append(start, std::min(count, kLongestField + 1 - field->size()));
  }
  return true;
}

// Past CR LF, LF or CR, where the record ends at one.
void CsvReader::endLine() {
  const int byte = peek();
  if (!isLineEnd(byte)) return;
  advance();
  if (byte == '\r' && peek() == '\n') advance();
  ++line_;
}

}  // namespace generator
