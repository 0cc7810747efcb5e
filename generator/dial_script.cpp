#include <initializer_list>
#include <string_view>

#include "generator/generator.h"

namespace generator {
namespace {

// One element of a piece: a fixed text, or a program-wide value inserted byte for byte.
struct Element {
  Element(const char* literal) : literal(literal) {}
  Element(const textio::Text& value) : value(&value) {}
  std::string_view literal;
  const textio::Text* value = nullptr;
};

using Piece = std::initializer_list<Element>;

}  // namespace

// The sixteen pieces of the dial script, in order. Pieces 1, 11 and 16 have no line end, so
// 1 runs on into 2 and 11 into 12; the write step adds the line end of the last line.
void composeDialScript() {
  using textio::Text;
  const Text& cr = carriageReturn;
  const Text& lf = lineFeed;
  const Text& bar = separator;
  const Piece pieces[] = {
      {"@"},
      {tilde, tilde, cr, lf},
      {"D", cr, lf},
      {bar, "TERMINAL=", bar, "D1", cr, lf},
      {bar, "@", bar, "~C D/", dialTarget, ",", networkId, cr, lf},
      {bar, "PASSWORD = ", bar, networkPassword, cr, lf},
      {bar, "CONNECTED", cr, lf},
      {bar, tilde, "ATZ", cr, lf},
      {bar, "OK", cr, lf},
      {bar, enquiry, cr, lf},
      {bar, "*"},
      {bar, "D", phoneNumber, cr, lf},
      {bar, "DIALING...", bar, cr, lf},
      {bar, "*", bar, "R", cr, lf},
      {bar, "RETRIES", bar, "2", cr, lf},
      {bar, "ANSWER TONE"},
  };
  for (const Piece& piece : pieces) {
    textio::IntermediateText formed;
    for (const Element& element : piece) {
      textio::joinOnto(formed, element.value != nullptr ? element.value->bytes() : element.literal);
    }
    textio::storeText(scriptLine, std::move(formed));
    textio::appendText(scriptText, scriptLine);
  }
}

}  // namespace generator
