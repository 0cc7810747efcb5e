// The value of a decimal number against MPFR, which rounds the exact value of the digits times
// the power of ten to 64 bits, then to 53 and then to single precision: random numbers, numbers
// next to every kind of rounding boundary, exact ties, and the ends of the power range.
#include "textio/decimal_value.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace textio {
namespace {

constexpr uint32_t kInfinityBits = 0x7F800000;
constexpr uint64_t kEighteenDigits = 1000000000000000000;  // 10^18, above every mantissa

// MPFR numbers and integers that live for one whole test, with the precision each step rounds to.
class Reference {
 public:
  Reference() {
    mpz_inits(whole_, scale_, nullptr);
    mpfr_init2(digits_, 64);
    mpfr_init2(extended_, 64);
    mpfr_init2(double_, 53);
    mpfr_init2(single_, 24);
    mpfr_init2(scaled_, 64);
  }
  ~Reference() {
    mpz_clears(whole_, scale_, nullptr);
    mpfr_clears(digits_, extended_, double_, single_, scaled_, nullptr);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // The bits of the single-precision value, kInfinityBits beyond the largest.
  uint32_t bits(uint64_t digits, int power) {
    setWhole(whole_, digits);
    if (digits == 0) return 0;
    mpz_ui_pow_ui(scale_, 10, static_cast<unsigned long>(std::abs(power)));
    if (power >= 0) {
      mpz_mul(whole_, whole_, scale_);
      mpfr_set_z(extended_, whole_, MPFR_RNDN);
    } else {
      mpfr_set_z(digits_, whole_, MPFR_RNDN);  // exact: below 2^60
      mpfr_div_z(extended_, digits_, scale_, MPFR_RNDN);
    }
    mpfr_set(double_, extended_, MPFR_RNDN);
    // double_ lies in [2^(exponent - 1), 2^exponent).
    const mpfr_exp_t exponent = mpfr_get_exp(double_);
    if (exponent < -200) return 0;
    if (exponent <= -126) {  // below 2^-126: whole multiples of 2^-149, the subnormals
      mpfr_mul_2si(scaled_, double_, 149, MPFR_RNDN);
      mpfr_rint(scaled_, scaled_, MPFR_RNDN);
      return static_cast<uint32_t>(mpfr_get_ui(scaled_, MPFR_RNDN));
    }
    mpfr_set(single_, double_, MPFR_RNDN);
    const mpfr_exp_t singleExponent = mpfr_get_exp(single_);
    if (singleExponent > 128) return kInfinityBits;
    mpfr_mul_2si(scaled_, single_, 24 - singleExponent, MPFR_RNDN);  // 2^23 to 2^24 - 1
    const auto significand = static_cast<uint32_t>(mpfr_get_ui(scaled_, MPFR_RNDN));
    return static_cast<uint32_t>(singleExponent + 126) << 23 | (significand - (1u << 23));
  }

  // Sets target to value; unsigned long may have 32 bits only.
  static void setWhole(mpz_t target, uint64_t value) {
    mpz_set_ui(target, static_cast<unsigned long>(value >> 32));
    mpz_mul_2exp(target, target, 32);
    mpz_add_ui(target, target, static_cast<unsigned long>(value & 0xFFFFFFFF));
  }

 private:
  mpz_t whole_, scale_;
  mpfr_t digits_, extended_, double_, single_, scaled_;
};

struct Input {
  uint64_t digits;
  int power;
};

// Checks every input against the reference and names the first few that disagree.
void expectAllAgree(const std::vector<Input>& inputs) {
  Reference reference;
  int disagreements = 0;
  for (const Input& input : inputs) {
    const uint32_t expected = reference.bits(input.digits, input.power);
    const auto actual = std::bit_cast<uint32_t>(decimalValue(input.digits, input.power));
    if (actual != expected && ++disagreements <= 10) {
      ADD_FAILURE() << input.digits << "E" << input.power << ": bits " << std::hex << actual
                    << ", MPFR gives " << expected;
    }
  }
  EXPECT_EQ(disagreements, 0) << "of " << inputs.size() << " inputs";
}

// A mantissa of 1 to 18 digits, each length as likely as any other.
uint64_t randomDigits(std::mt19937_64& random) {
  uint64_t limit = 10;
  for (int length = static_cast<int>(random() % 18); length > 0; --length) limit *= 10;
  return random() % limit;
}

TEST(DecimalValueTest, RandomNumbersAgreeWithMpfr) {
  std::mt19937_64 random(19);
  std::vector<Input> inputs;
  for (int i = 0; i < 1 << 20; ++i) {
    // Powers from where every value is 0 to where every value overflows, and a little beyond.
    inputs.push_back({randomDigits(random), static_cast<int>(random() % 120) - 75});
  }
  expectAllAgree(inputs);
}

// The 18-digit mantissas closest to boundary, from below and above, with their power of ten.
void addNeighboursOf(const mpfr_t boundary, std::vector<Input>& inputs) {
  mpfr_t quotient;
  mpfr_init2(quotient, 256);
  mpz_t rounded, scale, low, high;
  mpz_inits(rounded, scale, low, high, nullptr);
  Reference::setWhole(low, kEighteenDigits / 10);
  Reference::setWhole(high, kEighteenDigits);
  // A first guess at the power of the last of 18 digits, then one step at a time.
  auto power = static_cast<int>(mpfr_get_exp(boundary) * 30103 / 100000) - 17;
  for (;;) {
    mpz_ui_pow_ui(scale, 10, static_cast<unsigned long>(std::abs(power)));
    if (power >= 0) {
      mpfr_div_z(quotient, boundary, scale, MPFR_RNDN);
    } else {
      mpfr_mul_z(quotient, boundary, scale, MPFR_RNDN);
    }
    mpfr_get_z(rounded, quotient, MPFR_RNDN);
    if (mpz_cmp(rounded, high) >= 0) {
      ++power;
    } else if (mpz_cmp(rounded, low) < 0) {
      --power;
    } else {
      break;
    }
  }
  uint64_t middle = 0;
  mpz_export(&middle, nullptr, -1, sizeof middle, 0, 0, rounded);
  for (uint64_t digits = middle - 2; digits <= middle + 2; ++digits) {
    if (digits < kEighteenDigits) inputs.push_back({digits, power});
  }
  mpz_clears(rounded, scale, low, high, nullptr);
  mpfr_clear(quotient);
}

// significand times 2^exponent, as an MPFR number.
void addNeighboursOf(const mpz_t significand, long exponent, std::vector<Input>& inputs) {
  mpfr_t boundary;
  mpfr_init2(boundary, 96);
  mpfr_set_z_2exp(boundary, significand, exponent, MPFR_RNDN);
  addNeighboursOf(boundary, inputs);
  mpfr_clear(boundary);
}

// A boundary of each step, or a chain of them: half-way between two neighbours of the first
// precision; then, for each further precision, the half-way point of that precision right next
// to it, one on either side at random. The chain 24, 53 lands where the step to double decides
// a tie of single precision, the chain 24, 53, 64 where the first step decides that too. The
// significand made is odd and one bit longer than the last precision.
void randomBoundary(std::mt19937_64& random, const std::vector<int>& precisions, mpz_t result) {
  Reference::setWhole(result, random());
  mpz_fdiv_r_2exp(result, result, static_cast<mp_bitcnt_t>(precisions.front()));
  mpz_setbit(result, static_cast<mp_bitcnt_t>(precisions.front()));
  mpz_setbit(result, 0);
  for (size_t i = 1; i < precisions.size(); ++i) {
    mpz_mul_2exp(result, result, static_cast<mp_bitcnt_t>(precisions[i] - precisions[i - 1]));
    if (random() % 2 == 0) {
      mpz_add_ui(result, result, 1);
    } else {
      mpz_sub_ui(result, result, 1);
    }
  }
}

TEST(DecimalValueTest, NumbersNextToRoundingBoundariesAgreeWithMpfr) {
  std::mt19937_64 random(2026);
  std::vector<Input> inputs;
  const std::vector<std::vector<int>> chains = {{64}, {53}, {24}, {24, 53}, {53, 64}, {24, 53, 64}};
  mpz_t significand;
  mpz_init(significand);
  for (int i = 0; i < 1 << 15; ++i) {
    // Over the whole single-precision range and a little beyond.
    const auto exponent = static_cast<long>(random() % 280) - 150;
    for (const std::vector<int>& chain : chains) {
      randomBoundary(random, chain, significand);
      addNeighboursOf(significand, exponent - chain.back(), inputs);
    }
    // Half-way between two subnormals: an odd multiple of 2^-150 below 2^-126.
    randomBoundary(random, {static_cast<int>(random() % 23)}, significand);
    addNeighboursOf(significand, -150, inputs);
  }
  mpz_clear(significand);
  expectAllAgree(inputs);
}

TEST(DecimalValueTest, ExactTiesAgreeWithMpfr) {
  std::mt19937_64 random(65);
  std::vector<Input> inputs;
  // Digits times 5^power odd and 65 bits long: exactly half-way at 64 bits, so the ties to even
  // of the first step decide what the later steps see.
  for (int power = 1; power <= 38; ++power) {
    mpz_t five, low, digits;
    mpz_inits(five, low, digits, nullptr);
    mpz_ui_pow_ui(five, 5, static_cast<unsigned long>(power));
    mpz_setbit(low, 64);
    mpz_cdiv_q(low, low, five);  // the least digits with 65 bits
    for (int i = 0; i < 2000; ++i) {
      Reference::setWhole(digits, random() % (1u << 20));
      mpz_mul_2exp(digits, digits, 1);
      mpz_add(digits, digits, low);
      mpz_setbit(digits, 0);
      uint64_t value = 0;
      if (mpz_sizeinbase(digits, 2) > 64) break;
      mpz_export(&value, nullptr, -1, sizeof value, 0, 0, digits);
      if (value < kEighteenDigits) inputs.push_back({value, power});
    }
    mpz_clears(five, low, digits, nullptr);
  }
  // Dyadic values, k times 5^q times 10^-q = k / 2^q, with odd k of 25 bits: half-way between
  // two singles.
  for (int q = 0; q <= 15; ++q) {
    uint64_t five = 1;
    for (int i = 0; i < q; ++i) five *= 5;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t k = (random() & 0xFFFFFF) | 0x1000001;
      if (k * five < kEighteenDigits) inputs.push_back({k * five, -q});
    }
  }
  expectAllAgree(inputs);
}

TEST(DecimalValueTest, EndsOfThePowerRange) {
  const std::vector<Input> inputs = {
      {1, 38},                    // 1E+38: finite
      {3402823466, 29},           // just below the largest single
      {3402823467, 29},           // rounds to the largest single
      {340282357, 30},            // half-way above it in single precision: overflows
      {340282356, 30},            // and just below that half-way point: the largest
      {1, 39},                    // overflows
      {kEighteenDigits - 1, 20},  // 18 nines times 10^20: overflows
      {kEighteenDigits - 1, 21},
      {1, 100000},
      {1, -45},                 // the smallest subnormal
      {7, -46},                 // below half of it: 0
      {71, -47},                // above half of it: the smallest subnormal
      {7006492321624085, -61},  // next to 2^-150, half of the smallest subnormal
      {7006492321624086, -61},
      {700649232162408535, -63},
      {700649232162408536, -63},
      {kEighteenDigits - 1, -63},
      {kEighteenDigits - 1, -64},
      {1, -100000},
      {0, 0},
      {0, 50},
      {1, 0},
      {kEighteenDigits - 1, 0},  // 18 digits, rounded three times
      {16777217, 0},             // 2^24 + 1: a tie of single precision, to the even 2^24
      {16777219, 0},             // 2^24 + 3: to the even 2^24 + 4
  };
  expectAllAgree(inputs);
  EXPECT_EQ(decimalValue(1, 39), decimalValue(1, 100000));
  EXPECT_EQ(std::bit_cast<uint32_t>(decimalValue(1, 39)), kInfinityBits);
  EXPECT_EQ(std::bit_cast<uint32_t>(decimalValue(1, -45)), 1u);
  EXPECT_EQ(decimalValue(16777217, 0), 16777216.0f);
}

}  // namespace
}  // namespace textio
