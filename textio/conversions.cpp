#include "textio/conversions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "textio/failure.h"

namespace textio {

namespace {

constexpr int kSignificantDigits = 7;

// Adds 1 to the last digit of digits, carrying to the left; true when the carry leaves the
// first digit, in which case digits becomes "1".
bool incrementDigits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.assign(1, '1');
  return true;
}

void dropTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

// The digits are put together with append and assign (here and in incrementDigits): for string +
// and assignment from a literal, GCC 12 at -O3 reports false -Wrestrict warnings.
IntermediateText decimalText(TextPool& pool, float value) {
  if (value == 0) return makeText(pool, " 0");  // a negative zero too
  const char sign = value < 0 ? '-' : ' ';
  // A whole number below 10^7 is its digits exactly, with no point and no exponent.
  const float absolute = std::fabs(value);
  if (absolute < 1E+07f && absolute == std::trunc(absolute)) {
    char signAndDigits[8];
    signAndDigits[0] = sign;
    const auto end =
        std::to_chars(signAndDigits + 1, std::end(signAndDigits), static_cast<int32_t>(absolute));
    return makeText(pool, std::string_view(signAndDigits, end.ptr));
  }
  std::string result(1, sign);

  // 16 significant digits, rounded to nearest: "d.ddddddddddddddde+XX".
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.15e", std::fabs(static_cast<double>(value)));
  std::string digits = std::string(1, printed[0]) + std::string(printed + 2, 15);
  int firstPower = std::atoi(printed + 18);  // the power of ten of the first digit
  dropTrailingZeros(digits);

  // Cut to 7 digits; the 8th alone rounds half up.
  if (digits.size() > kSignificantDigits) {
    const bool roundUp = digits[kSignificantDigits] >= '5';
    digits.resize(kSignificantDigits);
    if (roundUp && incrementDigits(digits)) ++firstPower;
    dropTrailingZeros(digits);
  }

  const int n = static_cast<int>(digits.size());
  const int p = firstPower - n + 1;  // the power of ten of the last digit
  const int k = n + p;               // digits before the decimal point
  if (p >= -kSignificantDigits && k <= kSignificantDigits) {
    if (k <= 0) {
      result.append(1, '.').append(static_cast<size_t>(-k), '0').append(digits);
    } else if (k >= n) {
      result.append(digits).append(static_cast<size_t>(k - n), '0');
    } else {
      result.append(digits, 0, static_cast<size_t>(k))
          .append(1, '.')
          .append(digits, static_cast<size_t>(k));
    }
  } else {
    result += digits[0];
    if (n > 1) result.append(1, '.').append(digits, 1);
    const int e = firstPower;
    result += e >= 0 ? "E+" : "E-";
    const int magnitude = std::abs(e);
    result += static_cast<char>('0' + magnitude / 10);
    result += static_cast<char>('0' + magnitude % 10);
  }
  return makeText(pool, result);
}

int32_t roundToWhole(float value) {
  const float rounded = std::nearbyint(value);  // to nearest, ties to even
  // Every finite float in [-2^31, 2^31) is a whole number that fits; NaN fails both tests.
  if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) raiseFailure(kOverflow);
  return static_cast<int32_t>(rounded);
}

IntermediateText hexText(TextPool& pool, int32_t whole) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  auto pattern = static_cast<uint32_t>(whole);
  char digits[8];
  char* first = std::end(digits);
  do {
    *--first = kHexDigits[pattern & 0xF];
    pattern >>= 4;
  } while (pattern != 0);
  return makeText(pool, std::string_view(first, std::end(digits)));
}

}  // namespace textio
