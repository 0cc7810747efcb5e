// The platform the run uses: the Linux one in the program, a fake one in tests.
#pragma once

#include "platform/platform.h"

namespace textio {

platform::Platform& os();
void useOs(platform::Platform& platform);

}  // namespace textio
