/*
 * Keeps the one current platform; useOs must run before os().
 */
#include "textio/os.h"

namespace textio {
namespace {
platform::Platform* current = nullptr;
}

platform::Platform& os() { return *current; }
void useOs(platform::Platform& platform) { current = &platform; }

}  // namespace textio
