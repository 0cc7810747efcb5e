// A self-contained program reads /etc/passwd itself: the C library's look-up would load the
// host's name service modules (systemd, sssd, LDAP) into a program that has no dynamic linker
// set up for them, and crash. A program linked with the shared C library asks it, and so sees
// every user the host's name services know.
#include "platform/linux/linux_user_names.h"

#ifdef VELMORA_SELF_CONTAINED
#include <fcntl.h>

#include <algorithm>
#include <string_view>

#include "platform/linux/linux_calls.h"
#else
#include <pwd.h>
#endif

namespace platform {
namespace {

#ifdef VELMORA_SELF_CONTAINED
// The whole of /etc/passwd, or what of it could be read. Read with the system's calls rather
// than a C++ stream, which would bring the streams and locales of the C++ library into the
// program and their relocations into every start.
std::string passwdText() {
  const Descriptor passwd(systemCalls.open("/etc/passwd", O_RDONLY | O_CLOEXEC, 0));
  std::string text;
  if (passwd.get() < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t count =
        retryOnInterrupt([&] { return systemCalls.read(passwd.get(), chunk, sizeof chunk); });
    if (count <= 0) return text;
    text.append(chunk, static_cast<size_t>(count));
  }
}
#endif

std::string nameOf(uid_t user) {
#ifdef VELMORA_SELF_CONTAINED
  // Each line: name:password:uid:gid:comment:home:shell.
  const std::string text = passwdText();
  const std::string number = std::to_string(user) + ":";
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    const size_t nameEnd = line.find(':');
    if (nameEnd == 0 || nameEnd == std::string_view::npos) continue;
    const size_t uidStart = line.find(':', nameEnd + 1);
    if (uidStart == std::string_view::npos) continue;
    if (line.substr(uidStart + 1).starts_with(number)) return std::string(line.substr(0, nameEnd));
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
