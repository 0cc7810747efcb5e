// The addresses that a CSV run has written, each with the line of its row, so that a second row
// of the same address is refused by name. Eight bytes a row, in one sorted array and a small
// table of the latest rows that is merged into it when it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace generator {

class WrittenAddresses {
 public:
  WrittenAddresses();
  // The line of the row that wrote address, or 0 when none did.
  uint32_t lineOf(uint32_t address) const;
  // address not yet written, by the row on line (from 1).
  void add(uint32_t address, uint32_t line);

 private:
  void mergeLatest();

  std::vector<uint64_t> sorted_;  // address << 32 | line, by address
  std::vector<uint64_t> latest_;  // the same by hash of the address, 0 where free
  size_t latestCount_ = 0;
};

}  // namespace generator
