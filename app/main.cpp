// velmora: writes dial scripts for the mailer, one file per remote system.
#include "generator/generator.h"
#include "platform/linux_platform.h"

int main() {
  platform::LinuxPlatform os;
  return generator::run(os);
}
