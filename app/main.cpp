// velmora: writes dial scripts for the mailer, one file per remote system.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "generator/generator.h"
#include "textio/messages.h"
#include "textio/process.h"
#include "velmora_version.h"
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
using HostPlatform = platform::WindowsPlatform;
#else
#include "platform/linux/linux_platform.h"
using HostPlatform = platform::LinuxPlatform;
#endif

namespace {

constexpr const char* kUsage = R"(Usage: velmora [OPTION]...
  or:  velmora --csv FILE [--dry-run] [OPTION]...

Writes the dial scripts with which a store-and-forward mailer calls remote
systems through a packet network's outdial service. For each remote system
velmora asks for its net and node numbers, the speed, the city access code and
the phone number, and writes the script to a file named by the node's address
in hexadecimal: net 13, node 19 gives 000D0013.SCR. Ctrl-C at a prompt ends
the run. Without an option it starts the dialogue.

Options:
  -C, --directory=DIR  run in DIR, as if started there; the paths below are
                         taken from DIR
      --config=NAME    read the network id and password from NAME instead of
                         config.qx; a NAME with a slash is opened as given and
                         may be a pipe
      --csv=FILE       write one script for each row of FILE (- for standard
                         input): net,node,speed,access code,phone; no dialogue
      --dry-run        with --csv: check every row and tell what would be
                         written, writing nothing
  -h, --help           show this help and exit
  -V, --version        show the name and version and exit

Files, in the current directory:
  config.qx      read at start: the network id and the password
  NNNNMMMM.SCR   written: the dial script for net NNNN, node MMMM

Exit status: 0 when the run worked (a batch of answers that ends where a pass
would begin, or Ctrl-C at a prompt), 1 when it failed (the cause is written
to standard error), 2 for a wrong option.

More in the manual page, velmora(1), and in the README installed with it.
)";

// The leading colon makes a missing argument a fault of its own.
constexpr const char* kShortOptions = ":C:hV";

enum LongOnly : int { kConfig = 256, kCsv, kDryRun };
constexpr option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'C'},
    {"config", required_argument, nullptr, kConfig},
    {"csv", required_argument, nullptr, kCsv},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> directory;
  std::optional<std::string> csvFile;
  bool dryRun = false;
  generator::Settings settings;
};

void complain(const std::string& what) { std::fprintf(stderr, "velmora: %s\n", what.c_str()); }

std::string quoted(const char* text) {
  std::string shown = "'";
  shown += textio::shownSafely(text);
  shown += '\'';
  return shown;
}

// The options, or nothing when any is wrong: each fault is named on a line of its own.
std::optional<Options> readOptions(int argc, char** argv) {
  Options options;
  bool wrong = false;
  opterr = 0;  // the faults are named here, with their control characters escaped
  for (;;) {
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    // A long option stands alone, the one just passed; a short one is named by its letter.
    const std::string named = argv[optind - 1][1] == '-'
                                  ? quoted(argv[optind - 1])
                                  : quoted(std::string{'-', static_cast<char>(optopt)}.c_str());
    switch (option) {
      case 'C':
        options.directory = optarg;
        break;
      case kConfig:
        options.settings.configName = optarg;
        break;
      case kCsv:
        options.csvFile = optarg;
        break;
      case kDryRun:
        options.dryRun = true;
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        complain("option " + named + " needs an argument");
        wrong = true;
        break;
      default:
        complain("unrecognized option " + named);
        wrong = true;
        break;
    }
  }
  for (int i = optind; i < argc; ++i) {
    complain("unexpected argument " + quoted(argv[i]));
    wrong = true;
  }
  if (options.dryRun && !options.csvFile) {
    complain("option '--dry-run' goes with '--csv'");
    wrong = true;
  }
  if (wrong) {
    std::fputs("Try 'velmora --help'.\n", stderr);
    return std::nullopt;
  }
  return options;
}

// Help and version go to standard output; a failed write is a failure, as GNU programs have it.
int show(const char* text) {
  errno = 0;
  std::fputs(text, stdout);
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  complain(errno != 0 ? std::string("write error: ") + std::strerror(errno) : "write error");
  return 1;
}

// The whole CSV file, from the path or ("-") standard input; nothing when it cannot be read, which
// is named.
std::optional<std::string> readCsvFile(const std::string& path) {
  const bool standardInput = path == "-";
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  std::string data;
  if (file != nullptr) {
    // On the heap: a frame this large on the stack is touched page by page wherever the
    // function is inlined, and the dialogue would pay for it in memory.
    std::vector<char> chunk(65536);
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) data.append(chunk.data(), n);
  }
  const bool failed = file == nullptr || std::ferror(file) != 0;
  const int error = errno;
  if (file != nullptr && !standardInput) std::fclose(file);
  if (!failed) return data;
  complain((standardInput ? std::string("standard input") : textio::shownSafely(path)) + ": " +
           std::strerror(error));
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = readOptions(argc, argv);
  if (!options) return 2;
  if (options->help) return show(kUsage);
  if (options->version) return show("velmora " VELMORA_VERSION "\n");
  std::error_code error;
  if (options->directory) {
    std::filesystem::current_path(*options->directory, error);
    if (error) {
      complain(textio::shownSafely(*options->directory) + ": " + error.message());
      return 1;
    }
  }
  generator::Settings settings = options->settings;
  settings.directoryShown = std::filesystem::current_path(error).string();
  if (error) settings.directoryShown = ".";
  if (options->csvFile) {
    std::optional<std::string> data = readCsvFile(*options->csvFile);
    if (!data) return 1;
    const std::string& name = *options->csvFile;
    settings.csv = {name == "-" ? "standard input" : name, std::move(*data), options->dryRun};
  }
  HostPlatform os(settings.csv ? platform::Streams::none : platform::Streams::console);
  textio::Process process(os);
  return generator::run(process, settings);
}
