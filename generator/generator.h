// The script generator: the driver and its main loop, the credentials file, the entry of one
// call's details and the composition of its dial script. Its state is a few program-wide records
// of values, grouped by lifetime, that live from start to end; each pass overwrites its own.
#pragma once

#include "platform/platform.h"
#include "textio/text.h"

namespace generator {

// Read once at start.
struct Credentials {
  textio::Text networkId;
  textio::Text networkPassword;
};

// Set once after the credentials.
struct ConstantPieces {
  textio::Text extension;
  textio::Text separator;
  textio::Text tilde;
  textio::Text carriageReturn;
  textio::Text lineFeed;
  textio::Text emptyText;
  textio::Text enquiry;
};

// Entered at the prompts of the current pass, and the names derived from them.
struct CallDetails {
  float netNumber = 0;
  float nodeNumber = 0;
  textio::Text speedText;
  textio::Text accessCode;
  textio::Text phoneNumber;
  textio::Text nodeLabel;
  textio::Text hexNet;
  textio::Text hexNode;
  textio::Text scriptFileName;
  textio::Text dialTarget;
};

// The dial script of the current pass and the piece being formed.
struct DialScript {
  textio::Text scriptText;
  textio::Text scriptLine;
};

extern Credentials credentials;
extern ConstantPieces constantPieces;
extern CallDetails callDetails;
extern DialScript dialScript;

// One run of the program on the platform; its exit status. The run leaves no value behind.
int run(platform::Platform& platform);

// The driver: arms the trap, shows the banner, loads the credentials, then one pass per remote
// system for ever. Never returns.
[[noreturn]] void main();
void writeScriptFile();
[[noreturn]] void showHelpScreen();

void loadCredentials();
void enterCallDetails();
void composeDialScript();

}  // namespace generator
