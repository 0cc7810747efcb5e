#include "textio/messages.h"

#include <cstdint>
#include <cstdio>

namespace textio {
namespace {

struct NamedEscape {
  char character;
  char name;
};
constexpr NamedEscape kNamedEscapes[] = {{'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'},
                                         {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'}, {'\x1b', 'e'}};

// The smallest code point that a sequence of each length may encode: a longer form is invalid.
constexpr uint32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};

// The length of the printable character that text starts with, in bytes; 0 when it starts with
// a control character or with a byte of no valid UTF-8 sequence.
size_t printableLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = 0;
  uint32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0U) != 0x80U) return 0;
    codePoint = (codePoint << 6U) | (next & 0x3FU);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  const bool c1Control = codePoint <= 0x9F;
  if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF || surrogate || c1Control) {
    return 0;
  }
  return length;
}

void appendEscape(std::string& shown, char c) {
  for (const NamedEscape& escape : kNamedEscapes) {
    if (escape.character == c) {
      shown += '\\';
      shown += escape.name;
      return;
    }
  }
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
  shown += escape;
}

}  // namespace

std::string shownSafely(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const size_t length = printableLength(text);
    if (length == 0) {
      appendEscape(shown, text.front());
      text.remove_prefix(1);
    } else {
      shown += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return shown;
}

std::string shownFileName(std::string_view name) {
  std::string shown = shownSafely(name);
  if (shown == name && shown.find_first_of(" :'\"") == std::string::npos) return shown;
  std::string quoted = "'";
  for (const char c : shown) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + '\'';
}

}  // namespace textio
