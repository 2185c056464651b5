// Base fixture of the tests that need a real window: skips without a display or when video cannot
// start, and turns headless runs back on afterwards. A derived SetUp calls this one first and
// returns when the test was skipped; started_ says whether the platform is up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/window.h"

class RealDisplayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no DISPLAY";
    setenv("ENGINE_HEADLESS", "0", 1);
    ASSERT_EQ(PlatformInit(), 1);
    if (PlatformIsHeadless()) {
      PlatformTerm();
      GTEST_SKIP() << "no video";
    }
    started_ = true;
  }
  void TearDown() override { setenv("ENGINE_HEADLESS", "1", 1); }
  bool started_ = false;
};
