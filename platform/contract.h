// What a caller of the platform interface promises (a run of at most 65535 bytes, a row within
// the screen): a broken promise is a fault of the program, named on standard error, that ends
// it as any fault does, rather than a value cut to fit in silence.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace platform {

// The place of the call is taken where it is made (builtins that both compilers have).
inline void expects(bool promised, const char* function = __builtin_FUNCTION(),
                    const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
  if (promised) return;
  std::fprintf(stderr, "velmora: %s:%u: broken promise in %s\n", file, line, function);
  std::abort();
}

}  // namespace platform
