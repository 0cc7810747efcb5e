/*
 * Writes control characters as visible backslash escapes, named where the table has a name and in
 * hex otherwise.
 */
#include "textio/messages.h"

#include <cstdio>

namespace textio {
namespace {

struct NamedEscape {
  char character;
  char name;
};
// The backslash is escaped too, so a literal \n and a line feed stay distinct.
constexpr NamedEscape kNamedEscapes[] = {{'\a', 'a'}, {'\b', 'b'},   {'\t', 't'},
                                         {'\n', 'n'}, {'\v', 'v'},   {'\f', 'f'},
                                         {'\r', 'r'}, {'\x1b', 'e'}, {'\\', '\\'}};

}  // namespace

std::string shownSafely(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Unsigned, so that a byte such as 0xC3 is not negative and below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    const NamedEscape* named = nullptr;
    for (const NamedEscape& escape : kNamedEscapes) {
      if (escape.character == c) named = &escape;
    }
    if (named != nullptr) {
      shown += '\\';
      shown += named->name;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace textio
