// The set of addresses a CSV run has written, against a plain map: rows in address order (which
// skip the table of the latest rows), in random order (which merges it again and again), and the
// two mixed, each address asked before it is added and every one asked again at the end.
#include "generator/written_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

std::vector<uint32_t> addressesInOrder(uint32_t count, uint32_t from) {
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < count; ++i) addresses.push_back(from + i * 3);
  return addresses;
}

TEST(WrittenAddressesTest, FindsEveryAddressWrittenWithItsLine) {
  std::mt19937 random(29);
  std::vector<uint32_t> shuffled = addressesInOrder(70000, 1);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<uint32_t> mixed = addressesInOrder(20000, 2);
  const std::vector<uint32_t> later = addressesInOrder(50000, 5000000);
  mixed.insert(mixed.end(), shuffled.begin(), shuffled.begin() + 30000);
  mixed.insert(mixed.end(), later.begin(), later.end());
  const std::vector<std::vector<uint32_t>> orders = {addressesInOrder(70000, 1), shuffled, mixed};
  for (size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    generator::WrittenAddresses written;
    std::map<uint32_t, uint32_t> expected;
    uint32_t line = 1;
    for (const uint32_t address : orders[o]) {
      const auto found = expected.find(address);
      const uint32_t before = found == expected.end() ? 0 : found->second;
      ASSERT_EQ(written.lineOf(address), before) << address;
      if (before != 0) continue;
      written.add(address, ++line);
      expected[address] = line;
    }
    for (const auto& [address, atLine] : expected) ASSERT_EQ(written.lineOf(address), atLine);
    EXPECT_EQ(written.lineOf(0), 0u);
    EXPECT_EQ(written.lineOf(UINT32_MAX), 0u);
  }
}

}  // namespace
