#include <cstdint>

#include "generator/generator.h"
#include "textio/console.h"
#include "textio/conversions.h"
#include "textio/field_entry.h"

namespace generator {
namespace {

// The hexadecimal digits padded on the left with "0" to four characters; more than four digits
// give a negative count, which fails.
textio::IntermediateText paddedHex(textio::TextPool& pool, const textio::Text& hex) {
  const auto count = static_cast<int16_t>(4 - textio::textLength(hex));
  textio::IntermediateText padded = textio::repeatChar(pool, count, "0");
  textio::joinOnto(pool, padded, hex.bytes());
  return padded;
}

}  // namespace

// The label and the script's file name, from the net and node numbers; a number out of range
// fails.
void nameScriptFile(Run& run) {
  textio::TextPool& pool = run.process.pool;
  CallDetails& call = run.callDetails;
  textio::IntermediateText label = textio::decimalText(pool, call.netNumber);
  textio::joinOnto(pool, label, "/");
  textio::storeText(
      pool, call.nodeLabel,
      textio::joinText(pool, std::move(label), textio::decimalText(pool, call.nodeNumber)));
  textio::storeText(pool, call.hexNet, textio::hexText(pool, textio::roundToWhole(call.netNumber)));
  textio::storeText(pool, call.hexNode,
                    textio::hexText(pool, textio::roundToWhole(call.nodeNumber)));
  textio::IntermediateText paddedNet = paddedHex(pool, call.hexNet);
  textio::IntermediateText paddedNode = paddedHex(pool, call.hexNode);
  textio::IntermediateText name =
      textio::joinText(pool, std::move(paddedNet), std::move(paddedNode));
  textio::joinOnto(pool, name, run.constantPieces.extension.bytes());
  textio::storeText(pool, call.scriptFileName, std::move(name));
}

// The access code and the speed, as the outdial service is asked for them.
void nameDialTarget(Run& run) {
  textio::TextPool& pool = run.process.pool;
  CallDetails& call = run.callDetails;
  textio::IntermediateText target = textio::joinText(pool, call.accessCode, "/");
  textio::joinOnto(pool, target, call.speedText.bytes());
  textio::storeText(pool, call.dialTarget, std::move(target));
}

// The five prompts of one pass. The file name is settled between the third and the fourth
// prompt, so a net or node number out of range ends the run before the access code is asked.
void enterCallDetails(Run& run) {
  textio::Process& process = run.process;
  CallDetails& call = run.callDetails;
  Progress& progress = run.progress;
  textio::printLine(process.console, "");
  progress = {Step::answering, 0};
  call.netNumber = textio::enterNumberField(process, "Enter net number: (Ctl-C to end) ");
  progress.answers = 1;
  call.nodeNumber = textio::enterNumberField(process, "Enter node number: ");
  progress.answers = 2;
  textio::storeText(process.pool, call.speedText,
                    textio::enterTextField(process, "Enter Baud Rate: (3/12/24) "));
  progress = {Step::naming, 3};
  nameScriptFile(run);
  progress.step = Step::answering;

  textio::storeText(
      process.pool, call.accessCode,
      textio::enterTextField(process, "Enter access code: (SSCCC) where SS = state, CCC = city "));
  nameDialTarget(run);
  progress.answers = 4;
  textio::storeText(process.pool, call.phoneNumber,
                    textio::enterTextField(process, "Enter 7 digit phone number (no area code): "));
}

}  // namespace generator
