// What a message shows of a name or an answer: nothing in it may act on the terminal, and a file
// name's end is never in doubt.
#include "textio/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessagesTest, OnlyPrintableUtf8IsShownAsItIs) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain ASCII and a backslash", "C:\\MAIL\\a b", "C:\\MAIL\\a b"},
      {"named controls", "\a\b\t\n\v\f\r\x1b", "\\a\\b\\t\\n\\v\\f\\r\\e"},
      {"other C0 controls and DEL", std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"C1 controls, CSI among them", "\xc2\x80\xc2\x9b\xc2\x9f", "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
      {"a lone CSI byte",
       "a\x9b"
       "31m",
       "a\\x9b31m"},
      {"valid two, three and four bytes", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
      {"a lead byte followed by ASCII",
       "\xc3"
       "A",
       "\\xc3A"},
      {"Latin-1 bytes", "caf\xe9", "caf\\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textio::shownSafely(c.text), c.shown);
    // A text shown once is shown as it stands: whatever escaped it before, it is never twice.
    EXPECT_EQ(textio::shownSafely(c.shown), c.shown);
  }
}

TEST(MessagesTest, AFileNameIsQuotedWhereItsEndIsInDoubt) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"systems.csv", "systems.csv"},
      {"../mail/config.qx", "../mail/config.qx"},
      {"caf\xc3\xa9.csv", "caf\xc3\xa9.csv"},
      {"x: y", "'x: y'"},
      {"a b", "'a b'"},
      {"C:x", "'C:x'"},
      {"it's", "'it'\\''s'"},
      {"say \"x\"", "'say \"x\"'"},
      {"a\x9b"
       "b",
       "'a\\x9bb'"},
      {"tab\there", "'tab\\there'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textio::shownFileName(c.name), c.shown);
  }
}

}  // namespace
