#include "generator/written_addresses.h"

#include <algorithm>
#include <iterator>

namespace generator {
namespace {

constexpr int kLatestBits = 15;
constexpr size_t kLatestSlots = size_t{1} << kLatestBits;
constexpr size_t kLatestMost = kLatestSlots / 2;  // kept half free, so that a probe ends soon

uint64_t entryOf(uint32_t address, uint32_t line) { return uint64_t{address} << 32 | line; }
uint32_t addressOf(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
uint32_t lineOfEntry(uint64_t entry) { return static_cast<uint32_t>(entry); }

size_t slotOf(uint32_t address) { return (address * 0x9E3779B1U) >> (32 - kLatestBits); }
size_t nextSlot(size_t slot) { return (slot + 1) & (kLatestSlots - 1); }

}  // namespace

WrittenAddresses::WrittenAddresses() : latest_(kLatestSlots) {}

uint32_t WrittenAddresses::lineOf(uint32_t address) const {
  if (!sorted_.empty() && address <= addressOf(sorted_.back())) {
    const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), entryOf(address, 0));
    if (addressOf(*found) == address) return lineOfEntry(*found);
  }
  if (latestCount_ == 0) return 0;
  for (size_t slot = slotOf(address); latest_[slot] != 0; slot = nextSlot(slot)) {
    if (addressOf(latest_[slot]) == address) return lineOfEntry(latest_[slot]);
  }
  return 0;
}

// Rows in the order of their addresses, as a sorted sheet gives them, go straight to the end of
// the sorted array.
void WrittenAddresses::add(uint32_t address, uint32_t line) {
  if (latestCount_ == 0 && (sorted_.empty() || address > addressOf(sorted_.back()))) {
    sorted_.push_back(entryOf(address, line));
    return;
  }
  size_t slot = slotOf(address);
  while (latest_[slot] != 0) slot = nextSlot(slot);
  latest_[slot] = entryOf(address, line);
  if (++latestCount_ == kLatestMost) mergeLatest();
}

void WrittenAddresses::mergeLatest() {
  const auto middle = static_cast<std::ptrdiff_t>(sorted_.size());
  std::copy_if(latest_.begin(), latest_.end(), std::back_inserter(sorted_),
               [](uint64_t entry) { return entry != 0; });
  std::sort(sorted_.begin() + middle, sorted_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + middle, sorted_.end());
  std::fill(latest_.begin(), latest_.end(), 0);
  latestCount_ = 0;
}

}  // namespace generator
