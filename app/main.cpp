// velmora: writes dial scripts for the mailer, one file per remote system.
#include <cstdio>
#include <optional>
#include <string_view>

#include "generator/generator.h"
#ifdef _WIN32
#include "platform/windows_platform.h"
using HostPlatform = platform::WindowsPlatform;
#else
#include "platform/linux_platform.h"
using HostPlatform = platform::LinuxPlatform;
#endif

namespace {

constexpr const char* kUsage = R"(Usage: velmora [--help | --version]

Writes the dial scripts with which a store-and-forward mailer calls remote
systems through a packet network's outdial service. For each remote system
velmora asks for its net and node numbers, the speed, the city access code and
the phone number, and writes the script to a file named by the node's address
in hexadecimal: net 13, node 19 gives 000D0013.SCR. Ctrl-C at a prompt ends
the run. Without an argument it starts the dialogue.

Files, in the current directory:
  config.qx      read at start: the network id and the password
  NNNNMMMM.SCR   written: the dial script for net NNNN, node MMMM

Options:
  --help         show this help and exit
  --version      show the name and version and exit

More in the manual page, velmora(1), and in the README installed with it.
)";

// The exit status when the arguments ask for something other than the dialogue: the usage, the
// version, or an argument that is not understood, which is named on standard error.
std::optional<int> answerArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  const bool known = first == "--help" || first == "--version";
  if (argc > 2 || !known) {
    std::fprintf(stderr, "velmora: unknown argument '%s' (see velmora --help)\n",
                 argv[known ? 2 : 1]);
    return 2;
  }
  std::fputs(first == "--help" ? kUsage : "velmora " VELMORA_VERSION "\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = answerArguments(argc, argv)) return *status;
  HostPlatform os;
  return generator::run(os);
}
