// Field entry: numbers and texts read from console lines, with the redo request for a refused
// line, and text fields read one after the other from a file.
#include "textio/field_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "textio/channels.h"
#include "textio/failure.h"
#include "textio/process.h"
#include "textio/text.h"

namespace textio {
namespace {

// How a console line is judged: the field scanned from its start, then field blanks, then the
// end of the line. refusal is empty for a plain redo request, else the failure's message.
struct Judged {
  bool accepted = false;
  float number = 0;
  std::string text;
  std::string refusal;
};

template <typename Scan>
Judged judge(std::string_view line, Scan scan) {
  Judged judged;
  try {
    size_t position = 0;
    scan(line, position, judged);
    while (position < line.size() &&
           std::string_view(" \t\n").find(line[position]) != std::string_view::npos) {
      ++position;
    }
    judged.accepted = position == line.size();
  } catch (const Failure& failure) {
    judged.refusal = failureMessage(failure.number);
  }
  return judged;
}

Judged judgeNumber(std::string_view line) {
  return judge(line, [](std::string_view l, size_t& p, Judged& j) { j.number = scanNumber(l, p); });
}

Judged judgeText(std::string_view line) {
  TextPool pool;
  return judge(line, [&pool](std::string_view l, size_t& p, Judged& j) {
    j.text = shapeText(pool, l, p).bytes();
  });
}

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr const char* kRedo = "";

TEST(FieldEntryScanNumberTest, AcceptedLines) {
  const struct {
    std::string line;
    float value;
  } cases[] = {
      {"", 0},
      {"13", 13},
      {" 13 ", 13},
      {"+13", 13},
      {"013", 13},
      {"1 3", 13},
      {"13 !", 13},
      {"\t13\n", 13},
      {"1\r3\r", 13},
      {"13 14", 1314},
      {"-13", -13},
      {"13.5", 13.5},
      {".5", 0.5},
      {"5.", 5},
      {"1.3E1", 13},
      {"1.3e+1", 13},
      {"130E-1", 13},
      {"1.3D1", 13},
      {"1 e 2", 100},
      {"13e", 13},
      {"13E+", 13},
      {"E5", 0},
      {".", 0},
      {"-", 0},
      {"-E5", 0},
      {"0E99999999999", 0},
      // Type suffixes.
      {"13!", 13},
      {"13#", 13},
      {"13%", 13},
      {"13&", 13},
      {"13 %", 13},
      {"1.5!", 1.5},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"2147483647&", 2147483648.0f},
      {"-2147483648&", -2147483648.0f},
      {"00000000000000000000013%", 13},
      // Range: overflow above the largest value, zero or a subnormal below the smallest.
      {"1E-50", 0},
      {"1E-99999999999", 0},
      {"3.4028235E+38", kLargest},
      {"-3.4028235E+38", -kLargest},
      {"1.4E-45", std::numeric_limits<float>::denorm_min()},
      {"." + std::string(44, '0') + "1401298464324817", std::numeric_limits<float>::denorm_min()},
      // Only the first 18 significant digits count; later ones before the point raise the power.
      {"16777217.0000000000001", 16777216},
      {"300000000000000000000000000000000000000", 3E+38f},
      // Extended, then double, then single precision: the double is a tie, which goes to even.
      {"1.00000005960464478", 1},
      {"1.0000000596046448", 1},
      {"1.00000005960464479", 1},
      {"1.0000000596046449", std::nextafter(1.0f, 2.0f)},
      // Radix forms.
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {" &H1F ", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&HFFFF&", 65535},
      {"&H10000", 65536},
      {"&H-1", -1},
      {"&H+1F", 31},
      {"&O-17", -15},
      {"&HFFFF%", -1},
      {"&H7FFFFFFF", 2147483648.0f},
      {"&H80000000", -2147483648.0f},
      {"&HFFFFFFFF", -1},
      {"&O37777777777", -1},
      {"&H00000000000000001F", 31},
      // Our own choice: a radix form without a digit of its radix gives 0.
      {"&", 0},
      {"&H", 0},
      {"&O", 0},
      {"&H-", 0},
  };
  for (const auto& c : cases) {
    const Judged judged = judgeNumber(c.line);
    EXPECT_TRUE(judged.accepted) << '"' << c.line << "\" refused: " << judged.refusal;
    EXPECT_EQ(judged.number, c.value) << '"' << c.line << '"';
  }
}

TEST(FieldEntryScanNumberTest, RefusedLines) {
  const struct {
    const char* line;
    const char* refusal;
  } cases[] = {
      {"abc", kRedo},
      {"13abc", kRedo},
      {"13,14", kRedo},
      {"13-", kRedo},
      {"--13", kRedo},
      {"1.2.3", kRedo},
      {"13!!", kRedo},
      {"&H1F %", kRedo},  // no blanks before a radix number's suffix
      {"&Hx", kRedo},
      {"&8", kRedo},
      // Our own choice: a digit that would carry past 32 bits ends the number and stays.
      {"&H100000000", kRedo},
      {"&HFFFFFFFF0", kRedo},
      {"&O40000000000", kRedo},
      {"1.5%", "Type mismatch"},
      {"40000%", "Type mismatch"},
      {"-32769%", "Type mismatch"},
      {"2147483648&", "Type mismatch"},
      {"1E2%", "Type mismatch"},
      {"1E0&", "Type mismatch"},
      {"5.&", "Type mismatch"},
      {"%", "Type mismatch"},
      {"-&", "Type mismatch"},
      {"1000000000000000000000%", "Type mismatch"},
      {"&H10000%", "Type mismatch"},
      {"&H%", "Type mismatch"},
      {"1E39", "Overflow"},
      {"-1E39", "Overflow"},
      {"1E400", "Overflow"},
      {"1E99999999999", "Overflow"},
      {"3.4028236E+38", "Overflow"},
      {"1000000000000000000000000000000000000000", "Overflow"},
      {"1E39%", "Overflow"},
  };
  for (const auto& c : cases) {
    const Judged judged = judgeNumber(c.line);
    EXPECT_FALSE(judged.accepted) << '"' << c.line << "\" gave " << judged.number;
    EXPECT_EQ(judged.refusal, c.refusal) << '"' << c.line << '"';
  }
}

// A TAB stops the trimming of an unquoted text; an opening quote without a closing one takes
// the rest of the line.
TEST(FieldEntryShapeTextTest, ConsoleLines) {
  const std::string longLine(255, 'x');
  const struct {
    std::string line;
    bool accepted;
    std::string text;
  } cases[] = {
      {"", true, ""},
      {"  12  ", true, "12"},
      {"a b", true, "a b"},
      {"ab\"c", true, "ab\"c"},
      {"\t12\t ", true, "12\t"},
      {"12,24", false, ""},
      {"\"12,24\"", true, "12,24"},
      {"\" 12 \"", true, " 12 "},
      {"\"12", true, "12"},
      {"\"\"", true, ""},
      {"\"12\"  \t", true, "12"},
      {"\"12\" x", false, ""},
      {"\"12\",", false, ""},
      {longLine, true, longLine},
  };
  for (const auto& c : cases) {
    const Judged judged = judgeText(c.line);
    EXPECT_EQ(judged.accepted, c.accepted) << '"' << c.line << '"';
    if (c.accepted) {
      EXPECT_EQ(judged.text, c.text) << '"' << c.line << '"';
    }
    EXPECT_EQ(judged.refusal, "") << '"' << c.line << '"';
  }
}

// --- Console sessions on the fake platform ------------------------------------------------------

class FieldEntryConsoleTest : public ::testing::Test {
 protected:
  void enterOneNumber() { enteredNumber = enterNumberField(process, "Number? "); }
  void enterOneText() { enteredText = enterTextField(process, TextArg("Text? ")).bytes(); }

  // Leaves room in the pool for the two bytes of the entry line "ab", not for its shaped text.
  void enterTextWithPoolFull() {
    for (Text& filler : poolFillers) {
      const size_t count = std::min(kTextPoolSize - process.pool.used - 2, kMaxTextLength);
      storeText(process.pool, filler, repeatChar(process.pool, static_cast<int16_t>(count), "f"));
    }
    enterOneText();
  }

  platform::FakePlatform fake;
  Process process{fake};
  float enteredNumber = 0;
  std::string enteredText;
  Text poolFillers[3];
};

TEST_F(FieldEntryConsoleTest, RedirectedLinesUntilOneIsAccepted) {
  fake.redirectInput("13,14\r1E39\r1.5%\r1 3\r");
  fake.redirectOutput();
  enteredNumber = -1;
  EXPECT_EQ(runProcess(process, [this] { enterOneNumber(); }), 0);
  EXPECT_EQ(enteredNumber, 13);
  EXPECT_EQ(fake.outputBytes,
            "Number? 13,14\r\n"
            "\r\nRedo from start\r\n"
            "Number? 1E39\r\n"
            "\r\nOverflow\r\nRedo from start\r\n"
            "Number? 1.5%\r\n"
            "\r\nType mismatch\r\nRedo from start\r\n"
            "Number? 1 3\r\n");
}

TEST_F(FieldEntryConsoleTest, TextFieldOnTheScreen) {
  fake.typeText("12,24\r\"12,24\"\r");
  EXPECT_EQ(runProcess(process, [this] { enterOneText(); }), 0);
  EXPECT_EQ(enteredText, "12,24");
  const char* rows[] = {"Text? 12,24", "", "Redo from start", "Text? \"12,24\"", ""};
  for (uint8_t row = 1; row <= 5; ++row) {
    std::string shown = fake.screenRow(row);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, rows[row - 1]) << "row " << int{row};
  }
}

TEST_F(FieldEntryConsoleTest, RedirectedOutputGetsTheLineEndsAndTheScreenOneMore) {
  fake.typeText("1E39\r13\r");
  fake.redirectOutput();
  EXPECT_EQ(runProcess(process, [this] { enterOneNumber(); }), 0);
  EXPECT_EQ(enteredNumber, 13);
  EXPECT_EQ(fake.outputBytes,
            "Number? 1E39\r\n"
            "\r\nOverflow\r\nRedo from start\r\n"
            "Number? 13\r\n");
  // The echo of each line starts on a row of its own.
  EXPECT_EQ(fake.screenRow(1).substr(0, 5), "1E39 ");
  EXPECT_EQ(fake.screenRow(2).substr(0, 3), "13 ");
}

TEST_F(FieldEntryConsoleTest, PoolFailureWhileShapingIsShownAndAskedAgain) {
  fake.redirectInput("ab\r\r");
  fake.redirectOutput();
  enteredText = "unchanged";
  EXPECT_EQ(runProcess(process, [this] { enterTextWithPoolFull(); }), 0);
  EXPECT_EQ(enteredText, "");
  EXPECT_EQ(fake.outputBytes,
            "Text? ab\r\n"
            "\r\nOut of string space\r\nRedo from start\r\n"
            "Text? \r\n");
}

TEST_F(FieldEntryConsoleTest, EndOfRedirectedInputLeavesTheEntry) {
  fake.redirectInput("x\r13");
  fake.redirectOutput();
  enteredNumber = -1;
  EXPECT_EQ(runProcess(process, [this] { enterOneNumber(); }), 1);  // the untrapped path
  EXPECT_EQ(enteredNumber, -1);
  const std::string shown =
      "Number? x\r\n\r\nRedo from start\r\nNumber? \r\nInput past end of file";
  EXPECT_EQ(fake.outputBytes.substr(0, shown.size()), shown);
}

// --- Text fields from a file ---------------------------------------------------------------------

class FieldEntryFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    closeAllChannels(process.channels);
    EXPECT_EQ(process.pool.slotsTaken, 0);
  }

  // Opens a file of these bytes as channel 2 and reads fields from it, as many as expected
  // holds; a failure is given as "failure N" and ends the reading.
  std::vector<std::string> readFields(const std::string& bytes, size_t reads) {
    fake.addFile("C:\\CONFIG.QX", bytes);
    openChannel(process.channels, "I", 2, "config.qx", -1);
    std::vector<std::string> fields;
    try {
      while (fields.size() < reads) fields.emplace_back(readTextField(process, 2).bytes());
    } catch (const Failure& failure) {
      fields.push_back("failure " + std::to_string(failure.number));
    }
    return fields;
  }

  platform::FakePlatform fake;
  Process process{fake};
};

TEST_F(FieldEntryFileTest, FieldsReadInARow) {
  using Fields = std::vector<std::string>;
  const std::string field300(300, 'q');
  const struct {
    std::string bytes;
    Fields fields;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb\r\n\x1A", {"a", "b"}},
      {"a,b\r\n", {"a", "b"}},
      {"  a  \r\nb", {"a", "b"}},
      {"\"a,b\"\r\nc", {"a,b", "c"}},
      {"\"a\" b\r\n", {"a", "b"}},
      {"\"a\"  ,b", {"a", "b"}},
      {"\"a\"x,y", {"a", "x"}},
      {"\"a\"\nb\r\n", {"a", "b"}},
      {"a,\r\nb\r\n", {"a", ""}},
      {"\r\na\r\n", {"", "a"}},
      {"   \r\na", {"", "a"}},
      {"a\rb", {"a", "b"}},
      {"a\n\rb\r\n", {"ab", "failure 62"}},
      {"a\nb\n", {"ab", "failure 62"}},
      {"a\r\n", {"a", "failure 62"}},
      {"a,", {"a", "failure 62"}},
      {"", {"failure 62"}},
      {"\x1A", {"failure 62"}},
      {"   ", {"failure 62"}},
      {std::string("\0 \0", 3), {"failure 62"}},
      {"a\x1A\r\nb\r\n", {"a", "failure 62"}},
      {"\"a\r\nb\r\n", {"a\r\nb\r\n", "failure 62"}},
      {field300 + "\r\nb", {field300, "b"}},
      {"\ta  \t\r\n", {"a  \t"}},
      {std::string("a\0b\r\n\0c", 7), {"ab", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readFields(c.bytes, c.fields.size()), c.fields) << '"' << c.bytes << '"';
    closeAllChannels(process.channels);
  }
}

TEST_F(FieldEntryFileTest, RawFieldGrowsUpToTheLengthOfAText) {
  EXPECT_EQ(readFields(std::string(20000, 'r'), 1),
            std::vector<std::string>{std::string(20000, 'r')});
  closeAllChannels(process.channels);
  EXPECT_EQ(readFields(std::string(32768, 'r'), 1), std::vector<std::string>{"failure 5"});
}

// The NUL bytes read for a field count against its length as if they were kept, wherever they
// stand: before it, inside it, or behind the CR that ends it.
TEST_F(FieldEntryFileTest, DroppedNulBytesCountAgainstTheLengthOfAText) {
  const auto nuls = [](size_t count) { return std::string(count, '\0'); };
  const struct {
    std::string bytes;
    std::vector<std::string> fields;
  } cases[] = {
      {"a" + nuls(32765) + "b\r\n", {"ab"}},
      {"a" + nuls(32766) + "b\r\n", {"failure 14"}},
      {nuls(32768), {"failure 14"}},
      {nuls(32767), {"failure 62"}},
      {nuls(20000) + "\"a" + nuls(12766) + "\"", {"failure 14"}},
      {std::string(20000, 'a') + nuls(12768) + "\r", {"failure 14"}},
      {std::string(20000, 'a') + "\r" + nuls(12768), {"failure 14"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(readFields(c.bytes, c.fields.size()), c.fields);
    closeAllChannels(process.channels);
  }
}

TEST_F(FieldEntryFileTest, ChannelNotOpen) {
  try {
    readTextField(process, 3);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, kBadFileNameOrNumber);
  }
}

}  // namespace
}  // namespace textio
