#include "textio/decimal_value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace textio {
namespace {

// With digits below 10^18, a power above 38 gives at least 10^39, beyond the largest single
// value, and a power below -63 less than 10^-46, below half the smallest subnormal (2^-150,
// about 7.0E-46), so 0.
constexpr int kHighestPower = 38;
constexpr int kLowestPower = -63;

// An unsigned integer of 256 bits, least significant 32-bit limb first: room for the digits
// times 5^38 (149 bits) and for the digits shifted before the division by 5^63 (212 bits).
// 32-bit limbs, so that every product and quotient fits uint64_t on every machine.
class Wide {
 public:
  explicit Wide(uint64_t value) {
    limbs_[0] = static_cast<uint32_t>(value);
    limbs_[1] = static_cast<uint32_t>(value >> 32);
  }

  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
  }

  // Divides by divisor; true when a remainder is left.
  bool divide(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = kLimbs; i-- > 0;) {
      const uint64_t current = remainder << 32 | limbs_[static_cast<size_t>(i)];
      limbs_[static_cast<size_t>(i)] = static_cast<uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    return remainder != 0;
  }

  void shiftLeft(int count) {
    const int limbShift = count / 32;
    const int bitShift = count % 32;
    for (int i = kLimbs; i-- > 0;) {
      const int from = i - limbShift;
      uint32_t limb = from >= 0 ? limbs_[static_cast<size_t>(from)] << bitShift : 0;
      if (bitShift != 0 && from >= 1)
        limb |= limbs_[static_cast<size_t>(from - 1)] >> (32 - bitShift);
      limbs_[static_cast<size_t>(i)] = limb;
    }
  }

  int bitLength() const {
    for (int i = kLimbs; i-- > 0;) {
      if (limbs_[static_cast<size_t>(i)] != 0)
        return 32 * i + 32 - std::countl_zero(limbs_[static_cast<size_t>(i)]);
    }
    return 0;
  }

  bool bit(int index) const {
    return ((limbs_[static_cast<size_t>(index / 32)] >> (index % 32)) & 1) != 0;
  }

  // Whether a bit below index is set.
  bool anyBitBelow(int index) const {
    for (int i = 0; i < index / 32; ++i) {
      if (limbs_[static_cast<size_t>(i)] != 0) return true;
    }
    return index % 32 != 0 &&
           (limbs_[static_cast<size_t>(index / 32)] & ((uint32_t{1} << (index % 32)) - 1)) != 0;
  }

  // The 64 bits from index on.
  uint64_t bitsFrom(int index) const {
    const int first = index / 32;
    const int shift = index % 32;
    uint64_t bits = 0;
    for (int i = 0; i < 3 && first + i < kLimbs; ++i) {
      const uint64_t limb = limbs_[static_cast<size_t>(first) + static_cast<size_t>(i)];
      if (i == 0) {
        bits = limb >> shift;
      } else if (32 * i - shift < 64) {
        bits |= limb << (32 * i - shift);
      }
    }
    return bits;
  }

 private:
  static constexpr int kLimbs = 8;
  std::array<uint32_t, kLimbs> limbs_{};
};

constexpr uint32_t kFiveToThe13 = 1220703125;  // the largest power of five in 32 bits

// The factors of 5^exponent that fit 32 bits: 5^13 as often as it goes, then the rest.
template <typename Step>
void forFactorsOfPowerOfFive(int exponent, Step step) {
  for (; exponent >= 13; exponent -= 13) step(kFiveToThe13);
  uint32_t factor = 1;
  for (; exponent > 0; --exponent) factor *= 5;
  if (factor != 1) step(factor);
}

// value >> count, rounded to nearest with ties to even; any count from 1 on.
uint64_t roundRight(uint64_t value, int count) {
  if (count > 64) return 0;  // below half of the last place kept
  const uint64_t kept = count == 64 ? 0 : value >> count;
  const bool half = ((value >> (count - 1)) & 1) != 0;
  const bool rest = (value & ((uint64_t{1} << (count - 1)) - 1)) != 0;
  return kept + (half && (rest || (kept & 1) != 0) ? 1 : 0);
}

// A value as significand times 2^exponent.
struct Binary {
  uint64_t significand;
  int exponent;
};

// (whole + a fraction below 1, nonzero when inexact) times 2^exponent, rounded to a 64-bit
// significand with its top bit set.
Binary roundTo64Bits(const Wide& whole, bool inexact, int exponent) {
  const int length = whole.bitLength();
  if (length <= 64) {  // exact: only the positive powers come here, without a fraction
    const int shift = 64 - length;
    return {whole.bitsFrom(0) << shift, exponent - shift};
  }
  const int dropped = length - 64;
  uint64_t significand = whole.bitsFrom(dropped);
  const bool half = whole.bit(dropped - 1);
  const bool rest = inexact || whole.anyBitBelow(dropped - 1);
  exponent += dropped;
  if (half && (rest || (significand & 1) != 0) && ++significand == 0) {
    significand = uint64_t{1} << 63;  // the carry left the 64 bits
    ++exponent;
  }
  return {significand, exponent};
}

// The exact value of digits times 10^power, rounded to 64 bits.
Binary extendedValue(uint64_t digits, int power) {
  Wide whole(digits);
  if (power >= 0) {  // digits times 5^power, times 2^power
    forFactorsOfPowerOfFive(power, [&](uint32_t factor) { whole.multiply(factor); });
    return roundTo64Bits(whole, false, power);
  }
  // digits / 5^q / 2^q, the digits shifted left far enough that the quotient has at least 65
  // bits: the 64 kept and the one that decides the rounding; whether a remainder is left tells
  // the rest. fiveBits, from q * 2.322, is the length of 5^q or one bit more. Dividing
  // by the factors one after the other gives the same quotient, and a remainder left by any of
  // them is one left by 5^q.
  const int q = -power;
  const int fiveBits = q * 2322 / 1000 + 1;
  const int shift = 65 + fiveBits - (64 - std::countl_zero(digits));
  whole.shiftLeft(shift);
  bool inexact = false;
  forFactorsOfPowerOfFive(q, [&](uint32_t factor) { inexact = whole.divide(factor) || inexact; });
  return roundTo64Bits(whole, inexact, -q - shift);
}

constexpr uint32_t kInfinityBits = 0x7F800000;

}  // namespace

float decimalValue(uint64_t digits, int power) {
  if (digits == 0 || power < kLowestPower) return 0;
  if (power > kHighestPower) return std::bit_cast<float>(kInfinityBits);

  const Binary extended = extendedValue(digits, power);
  // To double: 53 of the 64 bits. The result lies far inside double's normal range.
  const uint64_t double53 = roundRight(extended.significand, 11);
  const int exponent53 = extended.exponent + 11;
  // To single: 24 bits, or fewer below 2^-126, where the last place stays 2^-149.
  const int top = exponent53 + 63 - std::countl_zero(double53);  // the power of the top bit
  const int lastPlace = std::max(top - 23, -149);
  const uint64_t units = roundRight(double53, lastPlace - exponent53);
  // units times 2^lastPlace: 2^23 to 2^24 units make a normal value of the exponent field
  // lastPlace + 150, fewer make a subnormal (lastPlace is -149); a carry to 2^24 units moves
  // into the exponent field by itself.
  const uint64_t bits = (static_cast<uint64_t>(lastPlace + 149) << 23) + units;
  return std::bit_cast<float>(static_cast<uint32_t>(std::min<uint64_t>(bits, kInfinityBits)));
}

}  // namespace textio
