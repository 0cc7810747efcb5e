// velmora: writes dial scripts for the mailer, one file per remote system.
#include "generator/generator.h"
#include "textio/failure.h"
#ifdef _WIN32
#include "platform/windows_platform.h"
using HostPlatform = platform::WindowsPlatform;
#else
#include "platform/linux_platform.h"
using HostPlatform = platform::LinuxPlatform;
#endif

int main() {
  HostPlatform os;
  return textio::runProcess(os, &generator::main);
}
