// Numbers as text: the decimal form of a Number, rounding to a whole number, the hexadecimal
// form of a whole number.
#pragma once

#include <cstdint>

#include "textio/text.h"

namespace textio {

// Sign position (blank or "-"), then at most 7 significant digits in plain or exponent form:
// 13 gives " 13", 0.5 gives " .5", 1E+07 gives " 1E+07".
IntermediateText decimalText(TextPool& pool, float value);
// Nearest whole number, ties to even; failure 6 outside the 32-bit range, for infinities and NaN.
int32_t roundToWhole(float value);
// Upper-case hexadecimal digits of the 32-bit pattern, without leading zeros.
IntermediateText hexText(TextPool& pool, int32_t whole);

}  // namespace textio
