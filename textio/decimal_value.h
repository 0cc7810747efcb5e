// The value of a decimal number: its digits times a power of ten, rounded as extended precision,
// then double, then single precision would round it. Integer arithmetic only, so every machine
// gives the same bits.
#pragma once

#include <cstdint>

namespace textio {

// Digits (below 10^18) times 10^power, rounded once to a 64-bit significand, then to 53 bits,
// then to single precision with its subnormals, each to nearest with ties to even. A value
// beyond the largest single-precision value gives infinity; 0 digits give 0.
float decimalValue(uint64_t digits, int power);

}  // namespace textio
