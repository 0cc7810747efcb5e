// The names of users, for the messages that name a file's owner.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The user's name, or "uid N" for a number without one.
std::string userName(uid_t user);

}  // namespace platform
