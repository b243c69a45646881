// The meeting's turns with the denoiser the build ships: the same speakers in the same
// order as with a denoiser that passes the audio through.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/turn_merging.hpp"
#include "tests/support/log_capture.hpp"

namespace velmora_lib {
namespace {

const std::string kMeeting = VELMORA_FIXTURE_DIR "/meeting";

std::vector<audio::SpeechSegment> turns_with(const std::string& denoiser) {
  const test_support::LogCapture log;
  auto mic = audio::load_audio_file(kMeeting + "/mic.wav", denoiser);
  auto system = audio::load_audio_file(kMeeting + "/system.wav", denoiser);
  if (!mic || !system) {
    ADD_FAILURE() << (mic ? system.error() : mic.error());
    return {};
  }
  EXPECT_NE(log.out().find("  Denoising complete"), std::string::npos) << log.out() << log.err();
  auto user = audio::detect_speech_segments(*mic, 0, 48000);
  auto remote = audio::detect_speech_segments(*system, 1, 48000);
  if (!user || !remote) {
    ADD_FAILURE() << (user ? remote.error() : user.error());
    return {};
  }
  return segments::merge_segments(std::move(*user), std::move(*remote), 0.0F, 0.0F);
}

TEST(ShippedDenoiserTurns, SameSpeakersInTheSameOrder) {
  const auto passed = turns_with(kMeeting + "/passthrough_denoiser.onnx");
  const auto shipped = turns_with(VELMORA_DENOISER_MODEL);
  ASSERT_GE(passed.size(), 2U);
  ASSERT_EQ(shipped.size(), passed.size());
  for (std::size_t i = 0; i < passed.size(); ++i) {
    EXPECT_EQ(shipped[i].speaker, passed[i].speaker) << "turn " << i;
    // The shipped model is one 10 ms frame late; the turn stays where it was.
    EXPECT_NEAR(shipped[i].start, passed[i].start, 0.1F) << "turn " << i;
    EXPECT_NEAR(shipped[i].end, passed[i].end, 0.1F) << "turn " << i;
  }
}

}  // namespace
}  // namespace velmora_lib
