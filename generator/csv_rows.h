// The records of a CSV file as the CSV mode reads them, one at a time through a buffer of fixed
// size: fields separated by a comma, a semicolon or a Tab, optionally in double quotes with a
// doubled quote for a quote; records ended by CR LF, LF or CR alone outside quotes, the last one
// perhaps not. A UTF-8 byte order mark at the start is passed over; UTF-16 is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace generator {

// What a field may hold: one entry line of the dialogue. A field is kept to one byte more, so
// that a longer one can be told.
constexpr size_t kLongestField = 255;

// Whether the field holds a control character, which no typed line of the dialogue gives.
bool holdsControlCharacter(std::string_view field);

// The separators a file may use, in the order in which they are tried.
constexpr std::array<char, 3> kSeparators = {',', ';', '\t'};

struct CsvRecord {
  int64_t line = 0;  // the physical line it starts on, from 1
  // The first fields of the record, each cut at kLongestField + 1 bytes.
  std::vector<std::string> fields;
  size_t fieldCount = 0;   // all its fields
  size_t filledCount = 0;  // up to the last field that holds more than blanks; 0 when none does
  // How many of each of kSeparators the record holds outside quotes.
  std::array<size_t, kSeparators.size()> separatorsSeen{};
  std::string fault;  // why the record cannot be read, or empty
};

// Why the file cannot be read on: the run ends with it. line is 0 where no line is to blame.
struct CsvStop {
  std::string cause;
  int64_t line = 0;
};

// Where the bytes come from: reads up to the count into the place and gives how many it read, 0
// at the end; throws CsvStop when they cannot be read.
using CsvSource = std::function<size_t(char* place, size_t count)>;
// The bytes held, which must outlive the source.
CsvSource heldBytes(std::string_view bytes);

class CsvReader {
 public:
  // Reads the bytes of source. A separator of 0 is decided by the first line that is not blank.
  // The first line is read here: throws CsvStop when the file is UTF-16 or cannot be read.
  CsvReader(CsvSource source, char separator);
  char separator() const { return separator_; }
  // The next record; false at the end of the file. Throws CsvStop when the file cannot be read
  // on.
  bool next(CsvRecord& record);

 private:
  int peek();  // the next byte, or -1 at the end of the file
  void advance() { ++begin_; }
  bool fill();  // reads more; false at the end of the file
  void readFirstLine();
  char separatorOfFirstLine() const;
  void readField(CsvRecord& record);
  void readQuoted(CsvRecord& record, std::string* field);
  void take(CsvRecord& record, std::string* field, char byte);
  bool takePlainRun(std::string* field);
  void endLine();

  CsvSource source_;
  char separator_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  int64_t line_ = 1;
  size_t recordBytes_ = 0;
  bool quoted_ = false;  // inside a quoted field
  bool filled_ = false;  // the current field holds more than blanks
};

}  // namespace generator
