#include "platform/audio/pulse_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Capture opens the library only when it starts: a misnamed function would
// otherwise show first at a user's recording.
TEST(PulseLibrary, OpensWithEveryFunctionBound) {
  auto pulse = platform::audio::pulse_library();
  ASSERT_TRUE(pulse) << pulse.error();
  const auto& api = **pulse;
  ASSERT_NE(api.simple_new, nullptr);
  ASSERT_NE(api.simple_read, nullptr);
  ASSERT_NE(api.simple_free, nullptr);
  ASSERT_NE(api.strerror, nullptr);
  EXPECT_EQ(std::string(api.strerror(PA_ERR_CONNECTIONREFUSED)), "Connection refused");
  EXPECT_EQ(*platform::audio::pulse_library(), *pulse);
}

}  // namespace
