/*
 * Tests AudioDenoiser on small ONNX models whose output is a known function of the input sample,
 * the frame index and the attenuation limit. process_buffer queues samples and runs each whole
 * frame of 480 through the model, passing each frame's returned state to the next. process_frame
 * takes exactly one frame. The tests check the leftover count through buffered() and that state
 * carries across calls. They also check that a model with a wrong input, output or element type
 * fails the call without using up the failing frame or changing the state.
 */
#include "speech/dsp/denoiser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvale::denoiser::AudioDenoiser;
using ::testing::HasSubstr;

std::string model(const std::string& name) { return VELMORA_FIXTURE_DIR "/denoiser/" + name + ".onnx"; }

AudioDenoiser make(const std::string& name = "denoiser") {
  auto d = AudioDenoiser::create(model(name));
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return std::move(d).value();
}

std::vector<float> ramp(std::size_t n, float start = 0.0F) {
  std::vector<float> v(n);
  // A sawtooth with period 97, running from start - 0.25 to start + 96/128 - 0.25, so neighbouring
  // samples differ and any misplaced sample shows.
  for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i % 97) / 128.0F - 0.25F;
  return v;
}

// What the stand-in model returns for input x in frame k (from 0).
float expected(float x, std::size_t frame, float atten) {
  // The frame index is how the tests see state carried between frames. For example, x = 0.5 in
  // frame 2 with atten 100 gives 0.25 + 2 + 0.09765625 = 2.34765625.
  return 0.5F * x + static_cast<float>(frame) + atten / 1024.0F;
}

void expect_frames(const std::vector<float>& out, const std::vector<float>& in, std::size_t first_frame, float atten) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Output sample i comes from frame first_frame + i / 480 and lines up with input sample i.
    ASSERT_NEAR(out[i], expected(in[i], first_frame + i / 480, atten), 1e-5F) << "sample " << i;
  }
}

TEST(AudioDenoiser, ReturnsWholeFramesAndKeepsTheRest) {
  struct Case {
    std::vector<std::size_t> calls;
    std::vector<std::size_t> returned;
    std::size_t buffered;
  };
  // For 512 three times: the first call gives one frame and keeps 32; the second has 544, gives
  // one and keeps 64; the third has 576, gives one and keeps 96. With 479 then 1, a frame
  // completes only on the second call.
  const Case cases[] = {
      {{1000}, {960}, 40},     {{100}, {0}, 100}, {{512, 512, 512}, {480, 480, 480}, 96},
      {{479, 1}, {0, 480}, 0}, {{0}, {0}, 0},
  };
  for (const Case& c : cases) {
    auto denoiser = make();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      auto out = denoiser.process_buffer(ramp(c.calls[i]), 100.0F);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->size(), c.returned[i]) << "call " << i;
    }
    EXPECT_EQ(denoiser.buffered(), c.buffered);
  }
}

TEST(AudioDenoiser, StateThreadsFromFrameToFrame) {
  auto denoiser = make();
  const auto input = ramp(1536);
  std::vector<float> out;
  // 1536 samples in three calls make three whole frames (1440 samples) with frame indices 0, 1, 2;
  // the remaining 96 stay queued.
  for (std::size_t at = 0; at < input.size(); at += 512) {
    auto part = denoiser.process_buffer(std::span(input).subspan(at, 512), 100.0F);
    ASSERT_TRUE(part.ok()) << part.error();
    out.insert(out.end(), part->begin(), part->end());
  }
  ASSERT_EQ(out.size(), 1440U);
  expect_frames(out, input, 0, 100.0F);

  // A second denoiser from the same file starts again from a zero state.
  auto again = make();
  auto first = again.process_buffer(input, 100.0F);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, out);
}

TEST(AudioDenoiser, ProcessFrameChecksTheFrameSize) {
  auto denoiser = make();
  // Sizes on both sides of 480, and zero, are all refused with the size in the message.
  for (std::size_t size : {479U, 481U, 0U}) {
    auto out = denoiser.process_frame(ramp(size), 100.0F);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Expected frame of size 480, got " + std::to_string(size));
  }
  // The refused frames left the state at zero.
  const auto frame = ramp(480);
  auto out = denoiser.process_frame(frame, 20.0F);
  ASSERT_TRUE(out.ok()) << out.error();
  expect_frames(*out, frame, 0, 20.0F);
}

TEST(AudioDenoiser, BrokenContractsFailTheFrameAndKeepTheState) {
  struct Case {
    const char* file;
    const char* message;
  };
  // The messages either name the missing or wrong input or output, or give the element type found
  // against float32.
  const Case cases[] = {
      {"no_enhanced", "enhanced_audio_frame"},
      {"no_new_states", "new_states"},
      {"int_audio", "element type is int64, expected float32"},
      {"double_states", "element type is other, expected float32"},
      {"wrong_input", "input_frame"},
  };
  for (const Case& c : cases) {
    auto denoiser = make(c.file);
    auto out = denoiser.process_buffer(ramp(1000), 100.0F);
    ASSERT_FALSE(out.ok()) << c.file;
    EXPECT_THAT(out.error(), HasSubstr(c.message)) << c.file;
    EXPECT_EQ(denoiser.buffered(), 1000U) << c.file << ": the failing frame stays first";
  }
}

TEST(AudioDenoiser, FailurePartWayDiscardsTheCallsOutput) {
  // The first frame succeeds, and its state (one element longer) is refused by the second run.
  auto denoiser = make("growing_states");
  auto out = denoiser.process_buffer(ramp(1000), 100.0F);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error(), HasSubstr("states"));
  // Of 1000 queued samples, the first frame of 480 was used up and 520 remain. The second frame
  // failed and stays at the front, and the first frame's output is dropped along with the call.
  EXPECT_EQ(denoiser.buffered(), 520U);
  // The state stayed as the first frame left it: the failure repeats.
  EXPECT_FALSE(denoiser.process_buffer({}, 100.0F).ok());
  EXPECT_EQ(denoiser.buffered(), 520U);
}

TEST(AudioDenoiser, CreationFailuresCarryTheRuntimeText) {
  // One path does not exist and the other is not a model. Either way the error quotes the path and
  // adds more than 30 characters of the runtime's own text.
  for (const std::string& path : {model("absent"), std::string(VELMORA_SOURCE_DIR "/README.md")}) {
    auto d = AudioDenoiser::create(path);
    ASSERT_FALSE(d.ok()) << path;
    EXPECT_THAT(d.error(), HasSubstr(path));
    EXPECT_GT(d.error().size(), path.size() + 30);
  }
}

}  // namespace
