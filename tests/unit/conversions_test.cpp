// Numbers as decimal and hexadecimal text, rounding to whole numbers, and the text operations
// with their limits: 32767 bytes, one bounded pool, 20 intermediate slots.
#include "textio/conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "textio/failure.h"
#include "textio/text.h"

namespace textio {
namespace {

// Runs an operation and gives the number of the failure it raised, or 0.
template <typename Operation>
int failureOf(Operation operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

// Every test must give back the slots and room it took, also after failures.
class TextPoolTest : public ::testing::Test {
 protected:
  TextPool pool;

  void TearDown() override {
    for (Text& filler : fillers_) storeText(pool, filler, "");
    EXPECT_EQ(pool.used, usedAtStart_);
    EXPECT_EQ(pool.slotsTaken, slotsAtStart_);
  }
  size_t freeRoom() const { return kTextPoolSize - pool.used; }
  // Fills the pool, with named values, until only leave bytes are free.
  void fillPool(size_t leave) {
    for (Text& filler : fillers_) {
      const size_t count = std::min(freeRoom() - leave, kMaxTextLength);
      storeText(pool, filler, repeatChar(pool, static_cast<int16_t>(count), "f"));
    }
    ASSERT_EQ(freeRoom(), leave);
  }

 private:
  size_t usedAtStart_ = pool.used;
  int slotsAtStart_ = pool.slotsTaken;
  Text fillers_[kTextPoolSize / kMaxTextLength + 1];
};

using ConversionsDecimalTextTest = TextPoolTest;

TEST_F(ConversionsDecimalTextTest, FormsOfFiniteNumbers) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {13.0f, " 13"},
      {-7.0f, "-7"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {13.5f, " 13.5"},
      {0.1f, " .1"},
      {100.0f, " 100"},
      {1234.5f, " 1234.5"},
      {65535.0f, " 65535"},
      {1000000.0f, " 1000000"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {123456789.0f, " 1.234568E+08"},
      {1234566.5f, " 1234567"},
      {2.0f / 3.0f, " .6666667"},
      {0.0000001f, " .0000001"},
      {0.00000012f, " 1.2E-07"},
      {0.0123456f, " .0123456"},
      {0.01234567f, " 1.234567E-02"},
      {1E+20f, " 1E+20"},
      {3.4E+38f, " 3.4E+38"},
      {1E-10f, " 1E-10"},
      {3E+09f, " 3E+09"},
      // The 8th digit alone decides, half up on the magnitude.
      {12345665.0f, " 1.234567E+07"},
      {-12345665.0f, "-1.234567E+07"},
      {12345675.0f, " 1.234568E+07"},
      {12345664.0f, " 1.234566E+07"},
      {1299999.5f, " 1300000"},
      // Carries out of the first digit.
      {9999999.5f, " 1E+07"},
      {9.99999951E-17f, " 1E-16"},
      {-9.99999968E-23f, "-1E-22"},
      // The ends of the single-precision range.
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {-std::numeric_limits<float>::max(), "-3.402823E+38"},
      {std::numeric_limits<float>::min(), " 1.175494E-38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimalText(pool, c.value).bytes(), c.text) << "value " << c.value;
  }
}

// Values given by their bit pattern, where a literal would hide which neighbour is meant.
TEST_F(ConversionsDecimalTextTest, FormsWhereTheCutToSevenDigitsDecides) {
  const struct {
    uint32_t bits;
    const char* text;
  } cases[] = {
      // Exactly halfway at the 8th digit: half up, where ties to even would keep the 2.
      {0x3eaa0000, " .3320313"},  // 0.33203125
      {0xbeaa0000, "-.3320313"},
      // A carry out of the first digit moves the point of a plain form.
      {0x3c23d70a, " .01"},           // 0.009999999776...
      {0x358637bd, " .000001"},       // 9.99999997475E-07
      {0x3dcccccc, " 9.999999E-02"},  // 0.0999999940...: the 8th digit is 4
      {0x322bcc77, " 1E-08"},         // 9.9999999392E-09
      // Subnormals and the smallest normal value: fewer significant bits, the same rules.
      {0x00000003, " 4.203895E-45"},
      {0x80000001, "-1.401298E-45"},
      {0x007fffff, " 1.175494E-38"},  // the largest
      {0x80800000, "-1.175494E-38"},  // the smallest normal value, negative
      {0x000ae398, " 1E-39"},         // 1.0000002153E-39
      {0x000ae395, " 9.99996E-40"},   // 9.9999601...: the zero left by the cut is dropped
      {0x000116c2, " 9.999946E-41"},
      // Negative zero has the blank of zero.
      {0x80000000, " 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimalText(pool, std::bit_cast<float>(c.bits)).bytes(), c.text)
        << std::hex << "bits " << c.bits;
  }
}

using ConversionsWholeNumberTest = TextPoolTest;

TEST_F(ConversionsWholeNumberTest, RoundsToNearestTiesToEven) {
  const struct {
    float value;
    int32_t whole;
    const char* hex;
  } cases[] = {
      {12.5f, 12, "C"},
      {13.5f, 14, "E"},
      {0.5f, 0, "0"},
      {-0.5f, 0, "0"},
      {0.51f, 1, "1"},
      {-2.5f, -2, "FFFFFFFE"},
      {65534.5f, 65534, "FFFE"},
      {65535.5f, 65536, "10000"},
      {2147483520.0f, 2147483520, "7FFFFF80"},
      {-2147483648.0f, INT32_MIN, "80000000"},
      {-1.0f, -1, "FFFFFFFF"},
  };
  for (const auto& c : cases) {
    const int32_t whole = roundToWhole(c.value);
    EXPECT_EQ(whole, c.whole) << "value " << c.value;
    EXPECT_EQ(hexText(pool, whole).bytes(), c.hex) << "value " << c.value;
  }
}

TEST_F(ConversionsWholeNumberTest, OutsideTheRangeIsOverflow) {
  const float infinity = std::numeric_limits<float>::infinity();
  for (float value : {2147483648.0f, std::nextafter(-2147483648.0f, -infinity), 3E+09f, infinity,
                      -infinity, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(failureOf([&] { roundToWhole(value); }), kOverflow) << "value " << value;
  }
}

TEST_F(ConversionsWholeNumberTest, HexadecimalDigitsWithoutLeadingZeros) {
  const struct {
    int32_t whole;
    const char* hex;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "A"},
      {15, "F"},
      {16, "10"},
      {255, "FF"},
      {4096, "1000"},
      {65535, "FFFF"},
      {0x7FFFFFFF, "7FFFFFFF"},
      {0x0ABCDEF1, "ABCDEF1"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexText(pool, c.whole).bytes(), c.hex) << c.whole;
}

// The node label and the padded hexadecimal fields of a script file name, made the way the
// call details entry chains the operations.
struct Derived {
  std::string label;
  std::string fileName;
  int failure = 0;
};

Derived derive(TextPool& pool, float netNumber, float nodeNumber) {
  Derived derived;
  Text nodeLabel, hexNet, hexNode, netField, nodeField;
  storeText(pool, nodeLabel,
            joinText(pool, joinText(pool, decimalText(pool, netNumber), "/"),
                     decimalText(pool, nodeNumber)));
  derived.label = nodeLabel.bytes();
  derived.failure = failureOf([&] {
    storeText(pool, hexNet, hexText(pool, roundToWhole(netNumber)));
    storeText(pool, hexNode, hexText(pool, roundToWhole(nodeNumber)));
    storeText(pool, netField,
              joinText(pool, repeatChar(pool, 4 - textLength(hexNet), "0"), hexNet));
    storeText(pool, nodeField,
              joinText(pool, repeatChar(pool, 4 - textLength(hexNode), "0"), hexNode));
  });
  if (derived.failure == 0) {
    derived.fileName = std::string(netField.bytes()) + std::string(nodeField.bytes()) + ".SCR";
  }
  return derived;
}

TEST_F(ConversionsWholeNumberTest, LabelsAndFileNames) {
  const struct {
    float net, node;
    const char* label;
    const char* fileName;
    int failure;
  } cases[] = {
      {13, 19, " 13/ 19", "000D0013.SCR", 0},
      {0, 0, " 0/ 0", "00000000.SCR", 0},
      {65535, 65535, " 65535/ 65535", "FFFFFFFF.SCR", 0},
      {13.5, 19, " 13.5/ 19", "000E0013.SCR", 0},
      {12.5, 19, " 12.5/ 19", "000C0013.SCR", 0},
      {255, 4096, " 255/ 4096", "00FF1000.SCR", 0},
      {-0.5, 65535.4f, "-.5/ 65535.4", "0000FFFF.SCR", 0},
      {65536, 1, " 65536/ 1", "", kIllegalFunctionCall},
      {-1, 1, "-1/ 1", "", kIllegalFunctionCall},
      {1, 65536, " 1/ 65536", "", kIllegalFunctionCall},
      {65535.5, 1, " 65535.5/ 1", "", kIllegalFunctionCall},
      {3E+09, 1, " 3E+09/ 1", "", kOverflow},
      // Overflow of either number comes before the pad step of the other.
      {65536, 3E+09, " 65536/ 3E+09", "", kOverflow},
  };
  for (const auto& c : cases) {
    const Derived derived = derive(pool, c.net, c.node);
    EXPECT_EQ(derived.label, c.label);
    EXPECT_EQ(derived.fileName, c.fileName) << c.label;
    EXPECT_EQ(derived.failure, c.failure) << c.label;
  }
}

using ConversionsTextOperationsTest = TextPoolTest;

TEST_F(ConversionsTextOperationsTest, RepeatChar) {
  EXPECT_EQ(repeatChar(pool, 0, "0").bytes(), "");
  EXPECT_EQ(repeatChar(pool, 2, "ab").bytes(), "aa");
  EXPECT_EQ(repeatChar(pool, 3, charText(pool, 7)).bytes(), "\a\a\a");
  EXPECT_EQ(failureOf([&] { repeatChar(pool, -1, "0"); }), kIllegalFunctionCall);
  EXPECT_EQ(failureOf([&] { repeatChar(pool, 3, ""); }), kIllegalFunctionCall);
  EXPECT_EQ(failureOf([&] { repeatChar(pool, 0, ""); }), kIllegalFunctionCall);
}

TEST_F(ConversionsTextOperationsTest, CharText) {
  EXPECT_EQ(charText(pool, 13).bytes(), "\r");
  EXPECT_EQ(charText(pool, 0).bytes(), std::string(1, '\0'));
  EXPECT_EQ(charText(pool, 255).bytes(), "\xFF");
  EXPECT_EQ(failureOf([&] { charText(pool, 256); }), kIllegalFunctionCall);
  EXPECT_EQ(failureOf([&] { charText(pool, -1); }), kIllegalFunctionCall);
}

TEST_F(ConversionsTextOperationsTest, JoinUpToTheLengthLimit) {
  {
    const IntermediateText joined =
        joinText(pool, repeatChar(pool, 20000, "a"), repeatChar(pool, 12767, "b"));
    EXPECT_EQ(joined.bytes().size(), 32767u);
    EXPECT_EQ(joined.bytes().substr(19999, 2), "ab");
    EXPECT_EQ(pool.slotsTaken, 1);
  }
  EXPECT_EQ(failureOf([&] {
              joinText(pool, repeatChar(pool, 20000, "a"), repeatChar(pool, 12768, "b"));
            }),
            kIllegalFunctionCall);
  const IntermediateText empty = joinText(pool, "", "");
  EXPECT_EQ(empty.bytes(), "");
  EXPECT_EQ(pool.slotsTaken, 0);
}

TEST_F(ConversionsTextOperationsTest, TextLengthReleasesAnIntermediate) {
  const size_t used = pool.used;
  EXPECT_EQ(textLength(repeatChar(pool, 300, "x")), 300);
  EXPECT_EQ(textLength(""), 0);
  EXPECT_EQ(pool.used, used);
  EXPECT_EQ(pool.slotsTaken, 0);
}

TEST_F(ConversionsTextOperationsTest, OutOfStringSpaceUntilRoomIsGivenBack) {
  Text big;
  storeText(pool, big, repeatChar(pool, 32767, "x"));
  fillPool(1);
  {
    const IntermediateText last = charText(pool, 'z');  // the last byte of room
    EXPECT_EQ(failureOf([&] { charText(pool, 'z'); }), kOutOfStringSpace);
    EXPECT_EQ(repeatChar(pool, 0, "0").bytes(), "");  // the empty text needs no room
  }
  EXPECT_EQ(charText(pool, 'z').bytes(), "z");
  storeText(pool, big, "");
  EXPECT_EQ(repeatChar(pool, 32767, "x").bytes().size(), 32767u);
}

TEST_F(ConversionsTextOperationsTest, TwentyIntermediatesAtMost) {
  std::vector<IntermediateText> taken;
  for (int i = pool.slotsTaken; i < kIntermediateSlots; ++i) {
    taken.push_back(charText(pool, 'a'));
  }
  EXPECT_EQ(failureOf([&] { charText(pool, 'b'); }), kStringFormulaTooComplex);
  EXPECT_EQ(joinText(pool, "", "").bytes(), "");
  // A join consumes its intermediate arguments before it makes its result.
  IntermediateText joined = joinText(pool, std::move(taken.back()), "b");
  EXPECT_EQ(joined.bytes(), "ab");
  taken.pop_back();
  joined = IntermediateText();
  EXPECT_EQ(charText(pool, 'b').bytes(), "b");
}

TEST_F(ConversionsTextOperationsTest, SlotsAreJudgedBeforeRoom) {
  fillPool(kIntermediateSlots);
  std::vector<IntermediateText> taken;
  for (int i = 0; i < kIntermediateSlots; ++i) taken.push_back(charText(pool, 'a'));
  ASSERT_EQ(freeRoom(), 0u);
  EXPECT_EQ(failureOf([&] { charText(pool, 'b'); }), kStringFormulaTooComplex);
}

TEST_F(ConversionsTextOperationsTest, StoreHandsOverOrCopies) {
  Text target;
  storeText(pool, target, "abc");
  EXPECT_EQ(target.bytes(), "abc");
  EXPECT_EQ(pool.slotsTaken, 0);

  const size_t used = pool.used;
  IntermediateText source = repeatChar(pool, 5, "q");
  storeText(pool, target, std::move(source));  // handed over: its room passes, its slot is freed
  EXPECT_EQ(target.bytes(), "qqqqq");
  EXPECT_EQ(pool.used, used - 3 + 5);
  EXPECT_EQ(pool.slotsTaken, 0);

  Text copy;
  storeText(pool, copy, target);
  storeText(pool, target, target);
  EXPECT_EQ(copy.bytes(), "qqqqq");
  EXPECT_EQ(target.bytes(), "qqqqq");
}

TEST_F(ConversionsTextOperationsTest, FailedCopyLeavesTheTargetUnchanged) {
  Text target;
  storeText(pool, target, "abc");
  std::vector<IntermediateText> taken;
  for (int i = 0; i < kIntermediateSlots; ++i) taken.push_back(charText(pool, 'a'));

  EXPECT_EQ(failureOf([&] { storeText(pool, target, "longer"); }), kStringFormulaTooComplex);
  EXPECT_EQ(target.bytes(), "abc");
  // Handing over an intermediate needs no new slot, and storing the empty text cannot fail.
  storeText(pool, target, std::move(taken.back()));
  EXPECT_EQ(target.bytes(), "a");
  taken.pop_back();
  taken.push_back(charText(pool, 'a'));
  storeText(pool, target, "");
  EXPECT_EQ(target.bytes(), "");

  taken.clear();
  storeText(pool, target, "abc");
  fillPool(0);
  EXPECT_EQ(failureOf([&] { storeText(pool, target, "longer"); }), kOutOfStringSpace);
  EXPECT_EQ(target.bytes(), "abc");
}

}  // namespace
}  // namespace textio
