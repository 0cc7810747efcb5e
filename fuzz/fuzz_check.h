// The invariant check of the fuzz targets: a check that fails names itself and aborts, which
// libFuzzer reports as a crash, keeping the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "textio/text.h"

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace fuzz {

// After an input no intermediate text may be left holding a slot or room in the text pool.
inline void checkTextPoolEmpty(const textio::TextPool& pool) {
  FUZZ_CHECK(pool.slotsTaken == 0);
  FUZZ_CHECK(pool.used == 0);
}

}  // namespace fuzz
