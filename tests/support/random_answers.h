// Random answers of the five prompts, of the kinds users give and a few they rarely do: printable
// texts of 0 to 255 bytes, with now and then a comma, a quote or a byte past 127, and numbers
// written as the dialogue reads them (hexadecimal, blanks around, fractions, exponents) or as
// text; and the same fields as a CSV file holds them.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velmora_test {

class RandomAnswers {
 public:
  explicit RandomAnswers(uint32_t seed) : random_(seed) {}

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string text() {
    static const std::string kCharacters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz &+-.'%!#$()*/:;<=>?@";
    static const std::string kRare = ",\"";  // they end or quote a field of the dialogue
    std::string field;
    const int length = pick(0, 3) == 0 ? pick(0, 255) : pick(0, 12);
    for (int i = 0; i < length; ++i) {
      const int kind = pick(0, 400);
      field += kind < 10    ? static_cast<char>(pick(128, 255))
               : kind == 10 ? kRare[static_cast<size_t>(pick(0, 1))]
                            : kCharacters[static_cast<size_t>(pick(0, 79))];
    }
    return field;
  }

  std::string number() {
    const int value = pick(0, 300);
    switch (pick(0, 7)) {
      case 0: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "&H%X", value);
        return hex;
      }
      case 1:
        return " " + std::to_string(value) + " ";
      case 2:
        return std::to_string(value) + ".5";
      case 3:
        return std::to_string(value) + "E0";
      case 4:
        return text();
      default:
        return std::to_string(value);
    }
  }

  // The five answers of one pass.
  std::vector<std::string> pass() { return {number(), number(), text(), text(), text()}; }

  // A field as CSV writes it: quoted when it must be, or now and then.
  std::string csvField(const std::string& field) {
    if (field.find_first_of(",;\t\"") == std::string::npos && pick(0, 4) != 0) return field;
    std::string quoted = "\"";
    for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  }

  // A row of a CSV file, with its line end.
  std::string csvRow(const std::vector<std::string>& fields, char separator = ',',
                     const std::string& lineEnd = "\r\n") {
    std::string row;
    for (size_t f = 0; f < fields.size(); ++f) {
      row += (f > 0 ? std::string(1, separator) : "") + csvField(fields[f]);
    }
    return row + lineEnd;
  }

 private:
  std::mt19937 random_;
};

// The lines of rows.csv that the CSV mode refused, as its standard error names them; a warning
// names a row that is written.
inline std::set<int> refusedLinesOf(const std::string& errors) {
  std::set<int> lines;
  for (size_t at = errors.find("rows.csv:"); at != std::string::npos;
       at = errors.find("rows.csv:", at + 1)) {
    const size_t colon = errors.find(": ", at + 9);
    if (std::isdigit(errors[at + 9]) != 0 && errors.compare(colon, 11, ": warning: ") != 0) {
      lines.insert(std::stoi(errors.substr(at + 9)));
    }
  }
  return lines;
}

}  // namespace velmora_test
