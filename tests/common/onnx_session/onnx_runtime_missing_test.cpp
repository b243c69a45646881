// Built without the run path to ONNX Runtime: as an installed copy whose library
// went missing. Loading a model must fail with the cause, every time, not crash.

#include "common/onnx_env.hpp"
#include "common/onnx_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kModel = VELMORA_FIXTURE_DIR "/onnx_session/session_test.onnx";

TEST(OnnxRuntimeMissing, EveryLoadFailsNamingTheLibrary) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto env = common::shared_onnx_env();
    ASSERT_FALSE(env.ok());
    EXPECT_THAT(env.error(), AllOf(StartsWith("Failed to load ONNX Runtime: "), HasSubstr("libonnxruntime.so.1"),
                                   HasSubstr("cannot open shared object file")));
    auto session = common::OnnxSession::load(kModel, {});
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), env.error());
  }
}

}  // namespace
