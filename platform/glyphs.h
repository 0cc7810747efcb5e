// The PC's code page 437: the glyph the text screen shows for each byte, for terminals that
// take UTF-8, and the byte a typed character stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The Unicode character of a byte's glyph; byte 0 shows as a blank.
char32_t glyphOf(uint8_t byte);
// The byte whose glyph a character is, if code page 437 has it.
std::optional<uint8_t> byteOfGlyph(char32_t character);
void appendUtf8(std::string& out, char32_t character);

}  // namespace platform
