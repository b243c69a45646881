// Framework absent, or present without the two functions: each its own process,
// since the framework is opened once per process.

#include "src/permission/permission_commands.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora_lib {
namespace {

const bool kFrameworkChosen = [] { return ::setenv("VELMORA_PRIVACY_FRAMEWORK", VELMORA_PRIVACY_PATH, 1) == 0; }();

TEST(PermissionFramework, FailureIsFinalAndNamed) {
  ASSERT_TRUE(kFrameworkChosen);
  for (int attempt = 0; attempt < 2; ++attempt) {
    test_support::LogCapture log;
    auto checked = check_perm("kTCCServiceMicrophone");
    auto requested = request_perm("kTCCServiceAudioCapture");
    EXPECT_EQ(log.out(), "");
    ASSERT_FALSE(checked);
    ASSERT_FALSE(requested);
    EXPECT_EQ(checked.error(), VELMORA_EXPECTED_FAILURE);
    EXPECT_EQ(requested.error(), VELMORA_EXPECTED_FAILURE);
  }
}

}  // namespace
}  // namespace velmora_lib
