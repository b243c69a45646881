/*
 * Wraps an ONNX denoising model that cleans one frame at a time and carries a recurrent state from
 * one call to the next. process_frame sends one kFrameSize frame with the current state and the
 * attenuation limit, and it replaces the state only when both outputs can be read. process_buffer
 * appends incoming samples to a buffer, cleans every complete frame in order and keeps the
 * remainder for the next call. The state starts as kInitialStateSize zeros.
 */
#include "speech/dsp/denoiser.hpp"

#include <array>
#include <utility>

namespace orvale::denoiser {
namespace {

// The order matters: index 0 is the cleaned audio and index 1 the next state.
const std::array<std::string, 2> kOutputs{"enhanced_audio_frame", "new_states"};

}  // namespace

common::Result<AudioDenoiser> AudioDenoiser::create(const std::string& model_path) {
  // One intra-op thread: one recording's denoising occupies one core.
  auto session = common::OnnxSession::load(model_path, {.intra_op_threads = 1, .inter_op_threads = 0});
  if (!session) return session.failure();
  return AudioDenoiser(std::move(session).value());
}

AudioDenoiser::AudioDenoiser(common::OnnxSession session)
    : session_(std::move(session)), state_(kInitialStateSize, 0.0F) {
  buffer_.reserve(2 * kFrameSize);
}

common::Result<std::vector<float>> AudioDenoiser::process_frame(std::span<const float> frame, float atten_lim_db) {
  // A frame of the wrong size is refused before the model runs, leaving the state as it was.
  if (frame.size() != kFrameSize) {
    return common::fail("Expected frame of size " + std::to_string(kFrameSize) + ", got " +
                        std::to_string(frame.size()));
  }
  const std::array<float, 1> limit{atten_lim_db};
  const std::array<common::InputTensor, 3> inputs{
      common::InputTensor::float32("input_frame", frame, {static_cast<int64_t>(kFrameSize)}),
      common::InputTensor::float32("states", state_, {static_cast<int64_t>(state_.size())}),
      common::InputTensor::float32("atten_lim_db", limit, {1}),
  };
  auto outputs = session_.run(inputs, kOutputs);
  if (!outputs) return outputs.failure();
  auto audio = outputs->float32(kOutputs[0]);
  if (!audio) return audio.failure();
  auto next_state = outputs->float32(kOutputs[1]);
  if (!next_state) return next_state.failure();
  // The state is replaced only after both outputs have been read, so a failed frame leaves the
  // previous state in place.
  state_ = std::move(next_state).value();
  return std::move(audio).value();
}

common::Result<std::vector<float>> AudioDenoiser::process_buffer(std::span<const float> samples, float atten_lim_db) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<float> output;
  // Reserves room for the complete frames now in the buffer.
  output.reserve((buffer_.size() / kFrameSize) * kFrameSize);
  std::size_t done = 0;  // samples cleaned from the front of the buffer
  common::Status status;
  // Example: with 2.5 frames' worth of samples buffered, two frames are cleaned and half a frame
  // stays for the next call.
  while (buffer_.size() - done >= kFrameSize) {
    auto cleaned = process_frame(std::span(buffer_).subspan(done, kFrameSize), atten_lim_db);
    if (!cleaned) {
      status = cleaned.failure();
      break;
    }
    output.insert(output.end(), cleaned->begin(), cleaned->end());
    done += kFrameSize;
  }
  // Frames cleaned before a failure are removed from the buffer, and their output is not returned;
  // the failing frame and any later samples stay buffered.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  if (!status) return status.failure();
  return output;
}

}  // namespace orvale::denoiser
