// The script generator: the driver and its main loop, the credentials file, the entry of one
// call's details and the composition of its dial script. Its state is a handful of
// program-wide values that live from start to end; each pass overwrites them.
#pragma once

#include "textio/text.h"

namespace generator {

// Credentials, read once at start.
extern textio::Text networkId;
extern textio::Text networkPassword;

// Constant pieces, set once after the credentials.
extern textio::Text extension;
extern textio::Text separator;
extern textio::Text tilde;
extern textio::Text carriageReturn;
extern textio::Text lineFeed;
extern textio::Text emptyText;
extern textio::Text enquiry;

// Call details of the current pass and the names derived from them.
extern float netNumber;
extern float nodeNumber;
extern textio::Text speedText;
extern textio::Text accessCode;
extern textio::Text phoneNumber;
extern textio::Text nodeLabel;
extern textio::Text hexNet;
extern textio::Text hexNode;
extern textio::Text scriptFileName;
extern textio::Text dialTarget;

// The dial script of the current pass and the piece being formed.
extern textio::Text scriptText;
extern textio::Text scriptLine;

// The driver: arms the trap, shows the banner, loads the credentials, then one pass per remote
// system for ever. Never returns.
[[noreturn]] void main();
void writeScriptFile();
[[noreturn]] void showHelpScreen();

void loadCredentials();
void enterCallDetails();
void composeDialScript();

}  // namespace generator
