// A self-contained program reads /etc/passwd itself: the C library's look-up would load the
// host's name service modules (systemd, sssd, LDAP) into a program that has no dynamic linker
// set up for them, and crash. A program linked with the shared C library asks it, and so sees
// every user the host's name services know.
#include "platform/linux/linux_user_names.h"

#include <string_view>

#ifdef VELMORA_SELF_CONTAINED
#include <fstream>
#else
#include <pwd.h>
#endif

namespace platform {
namespace {

std::string nameOf(uid_t user) {
#ifdef VELMORA_SELF_CONTAINED
  // Each line: name:password:uid:gid:comment:home:shell.
  std::ifstream passwd("/etc/passwd");
  const std::string number = std::to_string(user);
  for (std::string line; std::getline(passwd, line);) {
    const size_t nameEnd = line.find(':');
    if (nameEnd == 0 || nameEnd == std::string::npos) continue;
    const size_t uidStart = line.find(':', nameEnd + 1);
    if (uidStart == std::string::npos) continue;
    if (std::string_view(line).substr(uidStart + 1).starts_with(number + ":")) {
      return line.substr(0, nameEnd);
    }
  }
  return {};
#else
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return {};
#endif
}

}  // namespace

std::string userName(uid_t user) {
  std::string name = nameOf(user);
  return name.empty() ? "uid " + std::to_string(user) : name;
}

}  // namespace platform
