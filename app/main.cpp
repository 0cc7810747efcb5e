// velmora: writes dial scripts for the mailer, one file per remote system.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "generator/generator.h"
#include "textio/messages.h"
#include "textio/process.h"
#include "velmora_version.h"
#ifdef _WIN32
#include <filesystem>
#include <system_error>

#include "platform/windows/windows_host_text.h"
#include "platform/windows/windows_platform.h"
using HostPlatform = platform::WindowsPlatform;
// The options' paths are UTF-8, which the file services take as UTF-16 with the "\\?\" prefix.
namespace {
// The second path taken from the first as a directory, both in UTF-8: a path's narrow text
// would be the host's code page, which has no room for most names.
std::string joinedPath(const std::string& first, const std::string& second) {
  using platform::wideOfUtf8;
  return platform::utf8OfWide(
      (std::filesystem::path(wideOfUtf8(first)) / wideOfUtf8(second)).native());
}
// Makes DIRECTORY the current one; the system's reason when it cannot.
std::optional<std::string> changeDirectory(const std::string& directory) {
  std::error_code error;
  std::filesystem::current_path(platform::extendedHostPath(directory), error);
  return error ? std::optional(error.message()) : std::nullopt;
}
// The current directory's name, or "." where the system cannot tell it.
std::string currentDirectory() {
  std::error_code error;
  const std::filesystem::path name = std::filesystem::current_path(error);
  return error ? "." : platform::utf8OfWide(name.native());
}
}  // namespace
#else
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/linux/linux_platform.h"
using HostPlatform = platform::LinuxPlatform;
// The options' paths go to the system as they are given. The C++ library's file system paths
// are left out: they would bring its streams and locales into the program, and their
// relocations into every start.
namespace {
std::string joinedPath(const std::string& first, const std::string& second) {
  if (first.empty() || second.starts_with('/')) return second;
  return first.ends_with('/') ? first + second : first + '/' + second;
}
std::optional<std::string> changeDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) == 0) return std::nullopt;
  return std::strerror(errno);
}
std::string currentDirectory() {
  char* const directory = getcwd(nullptr, 0);
  if (directory == nullptr) return ".";
  std::string name = directory;
  std::free(directory);
  return name;
}
}  // namespace
#endif

namespace {

constexpr const char* kUsage = R"(Usage: velmora [OPTION]...
  or:  velmora --csv FILE [--dry-run] [OPTION]...
  or:  velmora --list [OPTION]...
  or:  velmora --refresh [--dry-run] [OPTION]...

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
                         written, writing nothing; with --refresh: tell which
                         scripts would get new credentials
      --separator=C    with --csv: fields separated by C (',', ';' or 'tab')
                         instead of the one the first line shows
      --strict         with --csv or --refresh: refuse a row that would be
                         warned of
      --list           write the five answers of every script in the directory
                         to standard output, as the CSV that --csv reads
      --refresh        write every script in the directory again with the id
                         and password of config.qx, keeping its answers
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

constexpr const char* kVersion = "velmora " VELMORA_VERSION R"(
Copyright (C) 2026 the velmora developers
License MIT: the file LICENSE that comes with velmora.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.
)";

// The leading colon makes a missing argument a fault of its own.
constexpr const char* kShortOptions = ":C:hV";

enum LongOnly : int { kConfig = 256, kCsv, kDryRun, kSeparator, kStrict, kList, kRefresh };
constexpr option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'C'},
    {"config", required_argument, nullptr, kConfig},
    {"csv", required_argument, nullptr, kCsv},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"separator", required_argument, nullptr, kSeparator},
    {"strict", no_argument, nullptr, kStrict},
    {"list", no_argument, nullptr, kList},
    {"refresh", no_argument, nullptr, kRefresh},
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
  std::optional<std::string> separator;
  bool strict = false;
  generator::Settings settings;
};

void complain(const std::string& what) { platform::writeMessage("velmora: " + what + "\n"); }

std::string inQuotes(std::string_view text) {
  std::string shown = "'";
  shown += textio::shownSafely(text);
  shown += '\'';
  return shown;
}

// The separator that --separator names, or 0.
char separatorNamed(const std::string& value) {
  if (value == "," || value == ";" || value == "\t") return value[0];
  return value == "tab" ? '\t' : '\0';
}

// The option that word gives: a long one as it was written, without its value; else the short
// one of that letter.
std::string namedOption(const char* word, int letter) {
  if (std::strncmp(word, "--", 2) == 0) {
    return inQuotes(std::string_view(word).substr(0, std::strcspn(word, "=")));
  }
  return inQuotes(std::string{'-', static_cast<char>(letter)});
}

// A long option that getopt_long refused: unknown, ambiguous (named with what it may stand for),
// or given a value it does not take, whose code getopt_long leaves in optopt.
std::string wrongLongOption(const char* word) {
  const std::string_view written = std::string_view(word).substr(2, std::strcspn(word, "=") - 2);
  std::string possibilities;
  for (const option& known : kLongOptions) {
    if (known.name == nullptr) continue;
    if (optopt != 0 && known.val == optopt) {
      return "option '--" + std::string(known.name) + "' doesn't allow an argument";
    }
    if (std::string_view(known.name).starts_with(written)) {
      possibilities += std::string(" '--") + known.name + "'";
    }
  }
  if (possibilities.find(' ', 1) == std::string::npos)
    return "unrecognized option " + inQuotes(word);
  return "option '--" + std::string(written) + "' is ambiguous; possibilities:" + possibilities;
}

// Whether getopt_long refused a long option, not a short one: only a long one leaves optopt 0 or
// the code of an option that takes no value.
bool refusedLongOption() {
  if (optopt == 0) return true;
  for (const option& known : kLongOptions) {
    if (known.name != nullptr && known.val == optopt && known.has_arg == no_argument) return true;
  }
  return false;
}

// Whether --config names the file that standard input is while the answers come from there: the
// dialogue's, or a CSV file's read from standard input. It would take the answers for the
// credentials. A name without a slash is a file of the directory, never standard input; --list
// and --refresh read no answers.
bool configNamesStandardInput(const Options& options) {
#ifdef _WIN32
  static_cast<void>(options);
  return false;
#else
  const std::string& name = options.settings.configName;
  const bool answersElsewhere = (options.csvFile && *options.csvFile != "-") ||
                                options.settings.list || options.settings.refresh;
  if (name.find('/') == std::string::npos || answersElsewhere) {
    return false;
  }
  const std::string path = joinedPath(options.directory.value_or(""), name);
  struct stat config {};
  struct stat input {};
  return stat(path.c_str(), &config) == 0 && fstat(STDIN_FILENO, &input) == 0 &&
         config.st_dev == input.st_dev && config.st_ino == input.st_ino;
#endif
}

// The options, or nothing when any is wrong: each fault is named on a line of its own.
std::optional<Options> readOptions(int argc, char** argv) {
  Options options;
  bool wrong = false;
  opterr = 0;  // the faults are named here, with their control characters escaped
  for (;;) {
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    // An option's value names something: an empty one names nothing.
    if (optarg != nullptr && *optarg == '\0') {
      const char* word = argv[optind - 1] == optarg ? argv[optind - 2] : argv[optind - 1];
      complain("option " + namedOption(word, option) + " has an empty value");
      wrong = true;
      continue;
    }
    switch (option) {
      case 'C':
        // Each -C is taken from the directory of the one before, as with make -C and git -C.
        options.directory = options.directory ? joinedPath(*options.directory, optarg) : optarg;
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
      case kSeparator:
        options.separator = optarg;
        break;
      case kStrict:
        options.strict = true;
        break;
      case kList:
        options.settings.list = true;
        break;
      case kRefresh:
        options.settings.refresh = generator::Refresh{};
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        // Some getopt_long give this for a value to an option that takes none (--help=x) too.
        complain(std::strncmp(argv[optind - 1], "--", 2) == 0 &&
                         std::strchr(argv[optind - 1], '=') != nullptr
                     ? wrongLongOption(argv[optind - 1])
                     : "option " + namedOption(argv[optind - 1], optopt) + " needs an argument");
        wrong = true;
        break;
      default:
        complain(refusedLongOption() ? wrongLongOption(argv[optind - 1])
                                     : "unrecognized option " + namedOption("-", optopt));
        wrong = true;
        break;
    }
  }
  for (int i = optind; i < argc; ++i) {
    complain("unexpected argument " + inQuotes(argv[i]));
    wrong = true;
  }
  const bool rows = options.csvFile || options.settings.refresh;
  for (const auto& [given, name, withRefresh] :
       {std::tuple{options.dryRun, "--dry-run", true},
        std::tuple{options.separator.has_value(), "--separator", false},
        std::tuple{options.strict, "--strict", true}}) {
    if (given && !(withRefresh ? rows : options.csvFile.has_value())) {
      complain(std::string("option '") + name + "' goes with '--csv'" +
               (withRefresh ? " or '--refresh'" : ""));
      wrong = true;
    }
  }
  if (options.separator && separatorNamed(*options.separator) == 0) {
    complain("option '--separator' takes ',', ';' or 'tab', not " +
             inQuotes(options.separator->c_str()));
    wrong = true;
  }
  const int modes = (options.csvFile ? 1 : 0) + (options.settings.list ? 1 : 0) +
                    (options.settings.refresh ? 1 : 0);
  if (modes > 1) {
    complain("options '--csv', '--list' and '--refresh' exclude each other");
    wrong = true;
  }
  if (options.settings.refresh) {
    options.settings.refresh->dryRun = options.dryRun;
    options.settings.refresh->strict = options.strict;
  }
  if (configNamesStandardInput(options)) {
    complain("--config names standard input, which holds the answers");
    wrong = true;
  }
  if (wrong) {
    platform::writeMessage("Try 'velmora --help'.\n");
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

// The CSV file as the messages name it.
std::string csvFileShown(const std::string& path) {
  return path == "-" ? "standard input" : textio::shownFileName(path);
}

// The run that the options ask for; its exit status.
int runAsAsked(const Options& options) {
  if (options.help) return show(kUsage);
  if (options.version) return show(kVersion);
  if (options.directory) {
    if (const std::optional<std::string> cause = changeDirectory(*options.directory)) {
      complain(textio::shownFileName(*options.directory) + ": " + *cause);
      return 1;
    }
  }
  generator::Settings settings = options.settings;
  settings.directoryShown = currentDirectory();
  if (options.csvFile) {
#ifndef _WIN32
    // A closed standard output would be given /dev/null by the platform, and the lines that say
    // which scripts were written would be lost without a word.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
      complain(std::string("write error: ") + std::strerror(errno));
      return 1;
    }
#endif
    settings.csv = {csvFileShown(*options.csvFile),
                    *options.csvFile,
                    options.dryRun,
                    options.separator ? separatorNamed(*options.separator) : '\0',
                    options.strict,
                    {},
                    {}};
  }
  const bool dialogue = !settings.csv && !settings.list && !settings.refresh;
  HostPlatform host(dialogue ? platform::Streams::console : platform::Streams::plain);
  textio::Process process(host);
  return generator::run(process, settings);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Before anything is read: no end may leave a core file, and no other process of the user may
  // read the memory that will hold the password.
  prctl(PR_SET_DUMPABLE, 0);
#endif
  // Memory that runs out in the run's process ends it with the help screen or, in the CSV mode,
  // with the cause; out here, where the options are read and the run is made, the cause alone.
#ifdef _WIN32
  platform::CommandLine commandLine;  // the arguments as typed, not in the ANSI code page
  argc = commandLine.count();
  argv = commandLine.arguments();
#endif
  std::string memoryCause = "no memory left";
  try {
    const std::optional<Options> options = readOptions(argc, argv);
    if (!options) return 2;
    if (options->csvFile) memoryCause = csvFileShown(*options->csvFile) + ": " + memoryCause;
    return runAsAsked(*options);
  } catch (const std::bad_alloc&) {
    platform::writeMessage("velmora: " + memoryCause + "\n");
    return 1;
  }
}
