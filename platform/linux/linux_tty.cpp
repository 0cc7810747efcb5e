// The terminal facts: a terminal's device, the locale's character set and TERM.

#include "platform/linux/linux_tty.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/linux_calls.h"

namespace platform {

namespace {

// What the name of a locale says, for a locale the system does not have.
bool namedUtf8(const char* name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

bool sameTerminal(int a, int b) {
  struct stat first {
  }, second{};
  return systemCalls.fstat(a, &first) == 0 && systemCalls.fstat(b, &second) == 0 &&
         S_ISCHR(first.st_mode) && first.st_rdev == second.st_rdev;
}

// The character set of the locale that the environment sets for LC_CTYPE, taken without
// changing the program's own locale.
bool localeIsUtf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale != static_cast<locale_t>(nullptr)) {
    const bool utf8 = std::string_view(nl_langinfo_l(CODESET, locale)) == "UTF-8";
    freelocale(locale);
    if (utf8) return true;
  }
  // A locale that is not installed, or one that a self-contained program cannot load (it then
  // knows only the ASCII locales), is judged by its name.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return namedUtf8(value);
  }
  return false;
}

std::string_view terminalType() {
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "";
}

}  // namespace platform
