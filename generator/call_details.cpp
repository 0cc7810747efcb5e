#include <cstdint>

#include "generator/generator.h"
#include "textio/console.h"
#include "textio/conversions.h"
#include "textio/field_entry.h"

namespace generator {
namespace {

// The hexadecimal digits padded on the left with "0" to four characters; more than four digits
// give a negative count, which fails.
textio::IntermediateText paddedHex(const textio::Text& hex) {
  const auto count = static_cast<int16_t>(4 - textio::textLength(hex));
  textio::IntermediateText padded = textio::repeatChar(count, "0");
  textio::joinOnto(padded, hex.bytes());
  return padded;
}

}  // namespace

// The five prompts of one pass. The file name is settled between the third and the fourth
// prompt, so a net or node number out of range ends the run before the access code is asked.
void enterCallDetails() {
  textio::printLine("");
  netNumber = textio::enterNumberField("Enter net number: (Ctl-C to end) ");
  nodeNumber = textio::enterNumberField("Enter node number: ");
  textio::storeText(speedText, textio::enterTextField("Enter Baud Rate: (3/12/24) "));

  textio::IntermediateText label = textio::decimalText(netNumber);
  textio::joinOnto(label, "/");
  textio::storeText(nodeLabel, textio::joinText(std::move(label), textio::decimalText(nodeNumber)));
  textio::storeText(hexNet, textio::hexText(textio::roundToWhole(netNumber)));
  textio::storeText(hexNode, textio::hexText(textio::roundToWhole(nodeNumber)));
  textio::IntermediateText paddedNet = paddedHex(hexNet);
  textio::IntermediateText paddedNode = paddedHex(hexNode);
  textio::IntermediateText name = textio::joinText(std::move(paddedNet), std::move(paddedNode));
  textio::joinOnto(name, extension.bytes());
  textio::storeText(scriptFileName, std::move(name));

  textio::storeText(accessCode, textio::enterTextField(
                                    "Enter access code: (SSCCC) where SS = state, CCC = city "));
  textio::IntermediateText target = textio::joinText(accessCode, "/");
  textio::joinOnto(target, speedText.bytes());
  textio::storeText(dialTarget, std::move(target));
  textio::storeText(phoneNumber,
                    textio::enterTextField("Enter 7 digit phone number (no area code): "));
}

}  // namespace generator
