// Checks counted over many runs, and a count of occurrences: the first failures of a test are
// reported in full, the rest only counted, so that a broken invariant does not bury the report
// under thousands of lines.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

namespace velmora_test {

// How often what occurs in text, overlaps counted.
inline size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

struct CheckCount {
  long checks = 0;
  long failed = 0;
};

class Checker {
 public:
  Checker(CheckCount& count, std::string context) : count_(count), context_(std::move(context)) {}

  bool operator()(bool holds, const std::string& what) {
    ++count_.checks;
    if (!holds && count_.failed++ < 20) ADD_FAILURE() << context_ << ": " << what;
    return holds;
  }

 private:
  CheckCount& count_;
  std::string context_;
};

}  // namespace velmora_test
