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
  for (const void* fn :
       {reinterpret_cast<const void*>(api.mainloop_new), reinterpret_cast<const void*>(api.mainloop_wakeup),
        reinterpret_cast<const void*>(api.context_connect), reinterpret_cast<const void*>(api.stream_peek),
        reinterpret_cast<const void*>(api.operation_unref)})
    EXPECT_NE(fn, nullptr);
  EXPECT_EQ(std::string(api.strerror(PA_ERR_CONNECTIONREFUSED)), "Connection refused");
  EXPECT_EQ(*platform::audio::pulse_library(), *pulse);
}

}  // namespace
