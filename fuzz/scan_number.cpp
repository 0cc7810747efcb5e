// Number scanning as the console number entry judges it. For every line scanNumber gives a
// finite value or raises failure 6 or 13 and nothing else, and stops inside the line; blanks in
// front change nothing, and a minus in front of a number negates it. The plain decimal and
// radix forms are checked against a reading of the same text made independently here. The
// console entry on a fake PC accepts exactly the lines whose number only field blanks follow,
// with the scanned value, and answers every other line with the redo request, after the
// failure's message when a failure refused it.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/console_entry.h"
#include "fuzz/fuzz_check.h"
#include "textio/failure.h"
#include "textio/field_entry.h"

namespace {

using textio::kOverflow;
using textio::kTypeMismatch;

bool isFieldBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Scan {
  uint8_t failure = 0;  // 0 when a value was read
  float value = 0;
  size_t position = 0;
  bool accepted = false;  // only field blanks follow the number
};

Scan scan(std::string_view line) {
  Scan result;
  size_t position = 0;
  try {
    result.value = textio::scanNumber(line, position);
  } catch (const textio::Failure& failure) {
    FUZZ_CHECK(failure.number == kOverflow || failure.number == kTypeMismatch);
    result.failure = failure.number;
    return result;
  }
  FUZZ_CHECK(position <= line.size());
  FUZZ_CHECK(std::isfinite(result.value));
  result.position = position;
  while (position < line.size() && isFieldBlank(line[position])) ++position;
  result.accepted = position == line.size();
  return result;
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

bool withinOneStep(float value, float reference) {
  return value == reference || value == std::nextafter(reference, INFINITY) ||
         value == std::nextafter(reference, -INFINITY);
}

// A decimal number as it is usually written: sign, digits with at most one point, an exponent
// with digits, an optional type suffix; no blanks.
struct PlainDecimal {
  std::string number;  // as strtod reads it
  bool integer = false;
  std::string digits;  // integer: the digits without leading zeros
  bool negative = false;
  char suffix = 0;
};

std::optional<PlainDecimal> plainDecimal(std::string_view s) {
  PlainDecimal plain;
  if (!s.empty() && std::string_view("!#%&").find(s.back()) != std::string_view::npos) {
    plain.suffix = s.back();
    s.remove_suffix(1);
  }
  size_t i = 0;
  const auto skipDigits = [&] {
    const size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i - start;
  };
  const auto skipSign = [&] {
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  };
  plain.negative = !s.empty() && s[0] == '-';
  skipSign();
  const size_t integerStart = i;
  size_t digits = skipDigits();
  plain.digits = std::string(s.substr(integerStart, i - integerStart));
  const bool point = i < s.size() && s[i] == '.';
  if (point) {
    ++i;
    digits += skipDigits();
  }
  if (digits == 0) return std::nullopt;
  const bool exponent =
      i < s.size() && std::string_view("EeDd").find(s[i]) != std::string_view::npos;
  if (exponent) {
    ++i;
    skipSign();
    if (skipDigits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  plain.number = std::string(s);
  for (char& c : plain.number) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  plain.integer = !point && !exponent;
  plain.digits.erase(0, plain.digits.find_first_not_of('0'));
  return plain;
}

// The suffix "%" or "&" after a number that cannot take it: failure 13, unless its value was
// already out of single-precision range (failure 6).
void checkSuffixRefused(const Scan& scanned, float nearest) {
  if (std::isinf(nearest)) {
    FUZZ_CHECK(scanned.failure == kOverflow);
  } else if (std::fabs(nearest) == FLT_MAX) {
    FUZZ_CHECK(scanned.failure == kOverflow || scanned.failure == kTypeMismatch);
  } else {
    FUZZ_CHECK(scanned.failure == kTypeMismatch);
  }
}

void checkPlainDecimal(const PlainDecimal& plain, const Scan& scanned) {
  const float nearest = static_cast<float>(std::strtod(plain.number.c_str(), nullptr));
  if (plain.suffix == '%' || plain.suffix == '&') {
    const int64_t low = plain.suffix == '%' ? INT16_MIN : INT32_MIN;
    const int64_t high = plain.suffix == '%' ? INT16_MAX : INT32_MAX;
    std::optional<int64_t> whole;
    if (plain.integer && plain.digits.size() <= 10) {
      const int64_t magnitude = plain.digits.empty() ? 0 : std::stoll(plain.digits);
      whole = plain.negative ? -magnitude : magnitude;
    }
    if (!whole || *whole < low || *whole > high) {
      checkSuffixRefused(scanned, nearest);
      return;
    }
    FUZZ_CHECK(scanned.failure == 0 && scanned.accepted);
    FUZZ_CHECK(scanned.value == static_cast<float>(*whole));
    return;
  }
  if (scanned.failure != 0) {
    FUZZ_CHECK(scanned.failure == kOverflow && std::fabs(nearest) >= FLT_MAX);
    return;
  }
  FUZZ_CHECK(scanned.accepted);
  // An integer of at most 18 digits is exact before the one rounding to single precision.
  if (plain.integer && plain.digits.size() <= 18) {
    FUZZ_CHECK(scanned.value == nearest);
  } else {
    FUZZ_CHECK(withinOneStep(scanned.value, nearest));
  }
}

// "&H", "&O" or "&", an optional sign, digits of the radix that fit 32 bits, an optional suffix.
void checkPlainRadix(std::string_view s, const Scan& scanned) {
  if (s.empty() || s[0] != '&') return;
  size_t i = 1;
  uint64_t radix = 8;
  if (i < s.size() && (s[i] == 'H' || s[i] == 'h')) {
    radix = 16;
    ++i;
  } else if (i < s.size() && (s[i] == 'O' || s[i] == 'o')) {
    ++i;
  }
  const bool negated = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < s.size(); ++i, ++digits) {
    const char c = static_cast<char>(s[i] >= 'a' && s[i] <= 'f' ? s[i] - 'a' + 'A' : s[i]);
    const uint64_t digit = isDigit(c) ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : radix;
    if (digit >= radix) break;
    value = value * radix + digit;
    if (value > UINT32_MAX) return;
  }
  if (digits == 0) return;
  char suffix = 0;
  if (i < s.size() && std::string_view("!#%&").find(s[i]) != std::string_view::npos) {
    suffix = s[i++];
  }
  if (i != s.size()) return;

  const uint32_t pattern =
      negated ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const auto whole = static_cast<int32_t>(pattern);
  const int32_t folded =
      !negated && value <= 0xFFFF && suffix != '&' ? static_cast<int16_t>(value) : whole;
  if (suffix == '%' && (folded < INT16_MIN || folded > INT16_MAX)) {
    FUZZ_CHECK(scanned.failure == kTypeMismatch);
    return;
  }
  FUZZ_CHECK(scanned.failure == 0 && scanned.accepted);
  FUZZ_CHECK(scanned.value == static_cast<float>(folded));
}

void checkConsoleEntry(std::string_view line) {
  const std::string typed = fuzz::typedCharacters(line);
  const Scan scanned = scan(typed);
  const fuzz::ConsoleEntry entry = fuzz::enterOnConsole(true, typed, "7");
  if (scanned.failure == 0 && scanned.accepted) {
    FUZZ_CHECK(entry.output == fuzz::acceptedOutput(typed));
    FUZZ_CHECK(sameBits(entry.number, scanned.value));
  } else {
    const std::string_view message =
        scanned.failure != 0 ? textio::failureMessage(scanned.failure) : "";
    FUZZ_CHECK(entry.output == fuzz::refusedOutput(typed, message, "7"));
    FUZZ_CHECK(entry.number == 7);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const Scan scanned = scan(line);

  const Scan afterBlanks = scan(" \t\n" + line);
  FUZZ_CHECK(afterBlanks.failure == scanned.failure && afterBlanks.accepted == scanned.accepted);
  if (scanned.failure == 0) {
    FUZZ_CHECK(sameBits(afterBlanks.value, scanned.value));
    FUZZ_CHECK(afterBlanks.position == scanned.position + 3);
  }

  if (!line.empty() && (isDigit(line[0]) || line[0] == '.')) {
    const Scan negated = scan("-" + line);
    if (scanned.failure == 0 && negated.failure == 0) {
      FUZZ_CHECK(negated.value == -scanned.value && negated.accepted == scanned.accepted);
      FUZZ_CHECK(negated.position == scanned.position + 1);
    } else if (scanned.failure != negated.failure) {
      // Only the ranges of the "%" and "&" suffixes reach one further below zero than above.
      FUZZ_CHECK((scanned.failure == 0 ? negated : scanned).failure == kTypeMismatch);
    }
  }

  if (const auto plain = plainDecimal(line)) checkPlainDecimal(*plain, scanned);
  checkPlainRadix(line, scanned);
  checkConsoleEntry(line);
  return 0;
}
