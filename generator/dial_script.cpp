#include <initializer_list>
#include <string_view>

#include "generator/generator.h"

namespace generator {

// The sixteen pieces of the dial script, in order. Pieces 1, 11 and 16 have no line end, so
// 1 runs on into 2 and 11 into 12; the write step adds the line end of the last line. Each
// piece is formed in scriptLine and then added to the script.
void composeDialScript(Run& run) {
  const ConstantPieces& constant = run.constantPieces;
  const Credentials& credentials = run.credentials;
  const CallDetails& callDetails = run.callDetails;
  DialScript& dialScript = run.dialScript;
  const std::string_view cr = constant.carriageReturn.bytes();
  const std::string_view lf = constant.lineFeed.bytes();
  const std::string_view bar = constant.separator.bytes();
  const std::string_view tildeMark = constant.tilde.bytes();
  const std::string_view dialTarget = callDetails.dialTarget.bytes();
  const std::initializer_list<std::string_view> pieces[] = {
      {"@"},
      {tildeMark, tildeMark, cr, lf},
      {"D", cr, lf},
      {bar, "TERMINAL=", bar, "D1", cr, lf},
      {bar, "@", bar, "~C D/", dialTarget, ",", credentials.networkId.bytes(), cr, lf},
      {bar, "PASSWORD = ", bar, credentials.networkPassword.bytes(), cr, lf},
      {bar, "CONNECTED", cr, lf},
      {bar, tildeMark, "ATZ", cr, lf},
      {bar, "OK", cr, lf},
      {bar, constant.enquiry.bytes(), cr, lf},
      {bar, "*"},
      {bar, "D", callDetails.phoneNumber.bytes(), cr, lf},
      {bar, "DIALING...", bar, cr, lf},
      {bar, "*", bar, "R", cr, lf},
      {bar, "RETRIES", bar, "2", cr, lf},
      {bar, "ANSWER TONE"},
  };
  textio::appendPieces(run.process.pool, dialScript.scriptText, dialScript.scriptLine, pieces);
}

}  // namespace generator
