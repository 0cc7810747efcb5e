// What a caller of the platform interface promises (a run of at most 65535 bytes, a row within
// the screen): a broken promise is a fault of the program, named on standard error, that ends
// it as any fault does, rather than a value cut to fit in silence.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace platform {

inline void expects(bool promised, std::source_location where = std::source_location::current()) {
  if (promised) return;
  std::fprintf(stderr, "velmora: %s:%u: broken promise in %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::abort();
}

}  // namespace platform
