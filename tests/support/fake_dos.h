// The text file tests run on a fake PC whose current directory is C:\WORK; no channel outlives
// a test.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/fake_platform.h"
#include "textio/channels.h"
#include "textio/failure.h"
#include "textio/process.h"

namespace textio {

// The number of the failure that action raises; 0 when it completes.
inline int failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

class FakeDosTest : public ::testing::Test {
 protected:
  FakeDosTest() { fake.currentDirectoryOfC = "WORK"; }
  ~FakeDosTest() override {
    deselectChannels(channels);
    while (openChannelCount() > 0) failureOf([this] { closeAllChannels(channels); });
  }

  int openChannelCount() const { return static_cast<int>(channels.open.size()); }

  platform::FakePlatform fake;
  Process process{fake};
  Channels& channels = process.channels;
  TextPool& pool = process.pool;
};

}  // namespace textio
