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

// The label and the script's file name, from the net and node numbers; a number out of range
// fails.
void nameScriptFile() {
  CallDetails& call = callDetails;
  textio::IntermediateText label = textio::decimalText(call.netNumber);
  textio::joinOnto(label, "/");
  textio::storeText(call.nodeLabel,
                    textio::joinText(std::move(label), textio::decimalText(call.nodeNumber)));
  textio::storeText(call.hexNet, textio::hexText(textio::roundToWhole(call.netNumber)));
  textio::storeText(call.hexNode, textio::hexText(textio::roundToWhole(call.nodeNumber)));
  textio::IntermediateText paddedNet = paddedHex(call.hexNet);
  textio::IntermediateText paddedNode = paddedHex(call.hexNode);
  textio::IntermediateText name = textio::joinText(std::move(paddedNet), std::move(paddedNode));
  textio::joinOnto(name, constantPieces.extension.bytes());
  textio::storeText(call.scriptFileName, std::move(name));
}

// The access code and the speed, as the outdial service is asked for them.
void nameDialTarget() {
  CallDetails& call = callDetails;
  textio::IntermediateText target = textio::joinText(call.accessCode, "/");
  textio::joinOnto(target, call.speedText.bytes());
  textio::storeText(call.dialTarget, std::move(target));
}

// The five prompts of one pass. The file name is settled between the third and the fourth
// prompt, so a net or node number out of range ends the run before the access code is asked.
void enterCallDetails() {
  CallDetails& call = callDetails;
  textio::printLine("");
  progress = {Step::answering, 0};
  call.netNumber = textio::enterNumberField("Enter net number: (Ctl-C to end) ");
  progress.answers = 1;
  call.nodeNumber = textio::enterNumberField("Enter node number: ");
  progress.answers = 2;
  textio::storeText(call.speedText, textio::enterTextField("Enter Baud Rate: (3/12/24) "));
  progress = {Step::naming, 3};
  nameScriptFile();
  progress.step = Step::answering;

  textio::storeText(
      call.accessCode,
      textio::enterTextField("Enter access code: (SSCCC) where SS = state, CCC = city "));
  nameDialTarget();
  progress.answers = 4;
  textio::storeText(call.phoneNumber,
                    textio::enterTextField("Enter 7 digit phone number (no area code): "));
}

}  // namespace generator
