// velmora: writes dial scripts for the mailer, one file per remote system.
#include "generator/generator.h"
#include "platform/linux_platform.h"
#include "textio/failure.h"

int main() {
  platform::LinuxPlatform os;
  return textio::runProcess(os, &generator::main);
}
