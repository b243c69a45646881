/*
 * Tests OnnxSession with a fixture model whose inputs are x (float32), ids (int64) and counts
 * (int32). Its outputs, as checked here, are doubled = 2x, ids_next = ids + 1 and counts_neg =
 * -counts. The tests cover names and declared types, running with each element type, and output
 * reads that check type and element count. They also cover run and load failures, whose messages
 * name the model path and the step and carry the runtime's own text, and a session that still runs
 * after a move.
 */
#include "common/onnx_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using common::ElementType;
using common::InputTensor;
using common::OnnxSession;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kModel = VELMORA_FIXTURE_DIR "/onnx_session/session_test.onnx";

OnnxSession load_model() {
  // One thread for both intra-op and inter-op work.
  auto session = OnnxSession::load(kModel, {.intra_op_threads = 1, .inter_op_threads = 1});
  EXPECT_TRUE(session.ok()) << (session.ok() ? "" : session.error());
  return std::move(session).value();
}

struct Inputs {
  std::vector<float> x{1.0F, -2.5F, 3.0F, 0.0F, 4.25F, -1.0F};
  // 9'000'000'000 does not fit in 32 bits, so ids_next returning 9'000'000'001 proves the values
  // stay 64-bit end to end.
  std::vector<int64_t> ids{7, -1, 9'000'000'000LL};
  std::vector<int32_t> counts{3, -4};

  std::vector<InputTensor> tensors() const {
    return {InputTensor::float32("x", x, {2, 3}), InputTensor::int64("ids", ids, {3}),
            InputTensor::int32("counts", counts, {2})};
  }
};

const std::vector<std::string> kAllOutputs{"doubled", "ids_next", "counts_neg"};

TEST(OnnxSession, ListsInputsAndOutputsWithDeclaredTypes) {
  auto session = load_model();
  EXPECT_THAT(session.input_names(), ElementsAre("x", "ids", "counts"));
  EXPECT_THAT(session.output_names(), ElementsAre("doubled", "ids_next", "counts_neg"));
  auto x = session.input_info("x");
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->type, ElementType::float32);
  // -1 marks each dimension the model leaves open.
  EXPECT_THAT(x->shape, ElementsAre(-1, -1));
  auto counts = session.output_info("counts_neg");
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->type, ElementType::int32);
  EXPECT_FALSE(session.input_info("missing").ok());
}

TEST(OnnxSession, RunsEachElementTypeAndReadsOutputsByName) {
  auto session = load_model();
  Inputs in;
  auto out = session.run(in.tensors(), kAllOutputs);
  ASSERT_TRUE(out.ok()) << out.error();

  // The second argument is the expected element count; a read without it, such as
  // int64("ids_next"), accepts any count.
  auto doubled = out->float32("doubled", 6);
  ASSERT_TRUE(doubled.ok()) << doubled.error();
  EXPECT_THAT(*doubled, ElementsAre(2.0F, -5.0F, 6.0F, 0.0F, 8.5F, -2.0F));
  auto info = out->info("doubled");
  ASSERT_TRUE(info.ok());
  EXPECT_THAT(info->shape, ElementsAre(2, 3));

  auto ids = out->int64("ids_next");
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, ElementsAre(8, 0, 9'000'000'001LL));
  auto counts = out->int32("counts_neg", 2);
  ASSERT_TRUE(counts.ok());
  EXPECT_THAT(*counts, ElementsAre(-3, 4));
}

TEST(OnnxSession, ChecksOutputTypeAndCountBeforeReading) {
  auto session = load_model();
  Inputs in;
  auto out = session.run(in.tensors(), kAllOutputs);
  ASSERT_TRUE(out.ok());

  struct Case {
    const char* what;
    common::Status result;
    const char* message;
  };
  // Turns each typed read's result into a Status so results of different value types fit in one
  // table.
  auto status = [](const auto& r) { return r.ok() ? common::Status{} : common::Status{r.failure()}; };
  const Case cases[] = {
      {"float read as int64", status(out->int64("doubled")), "element type is float32, expected int64"},
      {"int64 read as float", status(out->float32("ids_next")), "element type is int64, expected float32"},
      {"int32 read as int64", status(out->int64("counts_neg")), "element type is int32, expected int64"},
      {"count too small", status(out->float32("doubled", 5)), "holds 6 elements (shape [2, 3]), expected 5"},
      {"count too large", status(out->int32("counts_neg", 3)), "holds 2 elements"},
      {"output not run", status(out->float32("missing")), "Failed to read ONNX output missing"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.what;
    EXPECT_THAT(c.result.error(), HasSubstr(c.message)) << c.what;
  }
}

TEST(OnnxSession, RunFailuresCarryTheRuntimeText) {
  auto session = load_model();
  Inputs in;
  const std::vector<float> floats_for_ids{1.0F, 2.0F, 3.0F};

  struct Case {
    const char* what;
    std::vector<InputTensor> inputs;
    std::vector<std::string> outputs;
    const char* message;
  };
  // For shape [4, 2], 4 × 2 = 8 does not match 6 elements. Shape [-2, -3] multiplies to 6 but is
  // still rejected, so the check is more than a product of the dimensions.
  const Case cases[] = {
      {"wrong element type",
       {InputTensor::float32("x", in.x, {2, 3}), InputTensor::float32("ids", floats_for_ids, {3}),
        InputTensor::int32("counts", in.counts, {2})},
       kAllOutputs,
       "Failed to run ONNX model"},
      {"missing input", {InputTensor::float32("x", in.x, {2, 3})}, kAllOutputs, "Failed to run ONNX model"},
      {"unknown output", in.tensors(), {"no_such_output"}, "no_such_output"},
      {"count does not match shape",
       {InputTensor::float32("x", in.x, {4, 2})},
       kAllOutputs,
       "input x has 6 elements for shape [4, 2]"},
      {"negative dimension",
       {InputTensor::float32("x", in.x, {-2, -3})},
       kAllOutputs,
       "input x has 6 elements for shape [-2, -3]"},
  };
  for (const Case& c : cases) {
    auto out = session.run(c.inputs, c.outputs);
    ASSERT_FALSE(out.ok()) << c.what;
    // Every run failure names the model file.
    EXPECT_THAT(out.error(), HasSubstr(kModel)) << c.what;
    EXPECT_THAT(out.error(), HasSubstr(c.message)) << c.what;
  }
  // The runtime's own explanation follows the step, so the message says more than the step.
  auto wrong_type = session.run(cases[0].inputs, kAllOutputs);
  // The message must run at least 10 characters past the step prefix, which shows the runtime's
  // explanation was appended.
  EXPECT_GT(wrong_type.error().size(), std::string("Failed to run ONNX model " + kModel + ": ").size() + 10);
}

TEST(OnnxSession, LoadFailuresNameTheStepAndCarryTheRuntimeText) {
  // Test files are written under the build directory: one with non-model text, one empty and one
  // never created. Each must fail with the step, its path and runtime text after it.
  const auto dir = std::filesystem::path(VELMORA_BINARY_DIR) / "onnx_session_test_files";
  std::filesystem::create_directories(dir);
  const auto garbage = (dir / "garbage.onnx").string();
  std::ofstream(garbage) << "this is not a model";
  const auto empty = (dir / "empty.onnx").string();
  // Braces make a temporary stream that creates the empty file; with parentheses this line would
  // declare a variable named `empty`.
  std::ofstream{empty};

  for (const std::string& path : {garbage, empty, (dir / "absent.onnx").string()}) {
    auto session = OnnxSession::load(path, {});
    ASSERT_FALSE(session.ok()) << path;
    const std::string step = "Failed to load ONNX model " + path + ": ";
    EXPECT_THAT(session.error(), ::testing::StartsWith(step));
    EXPECT_GT(session.error().size(), step.size()) << "the runtime's text is missing";
  }
}

// Two loads share the environment. The moved-to session and the other one must both still run.
TEST(OnnxSession, SessionsShareTheEnvironmentAndMove) {
  auto first = load_model();
  auto second = load_model();
  OnnxSession moved = std::move(first);
  Inputs in;
  EXPECT_TRUE(moved.run(in.tensors(), kAllOutputs).ok());
  EXPECT_TRUE(second.run(in.tensors(), kAllOutputs).ok());
}

}  // namespace
