// Field entry: one number or text field from a console line after a prompt, with the redo request
// for a line that does not hold exactly one well-formed field; and text fields read one after the
// other from an open text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "textio/process.h"
#include "textio/text.h"

namespace textio {

// One field of a whole entry line, as the console entry takes it: its value, or nothing where the
// entry asks again, with the number of the failure the field raised (0 for none).
template <typename Field>
struct LineField {
  std::optional<Field> value;
  uint8_t failure = 0;
};
LineField<float> numberOfLine(std::string_view line);
LineField<IntermediateText> textOfLine(TextPool& pool, std::string_view line);

float enterNumberField(Process& process, TextArg prompt);
IntermediateText enterTextField(Process& process, TextArg prompt);
IntermediateText readTextField(Process& process, int16_t channelNumber);

// Reads a number from line at position, which it moves past the number and its type suffix.
// Raises failure 6 (overflow) or 13 (type suffix that does not fit).
float scanNumber(std::string_view line, size_t& position);
// Makes a text from line at position (an entry line's rest or a raw field), moving past it.
IntermediateText shapeText(TextPool& pool, std::string_view line, size_t& position);

}  // namespace textio
