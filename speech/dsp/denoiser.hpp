#pragma once
// AudioDenoiser: streaming speech enhancement of mono 48 kHz float audio with an ONNX
// model run one 480-sample frame (10 ms) at a time, its recurrent state carried from frame
// to frame.
//
// Model contract (float32, names matched exactly): inputs "input_frame" [480], "states"
// [state length, 45,304 at the start], "atten_lim_db" [1]; outputs "enhanced_audio_frame"
// (all elements, in order, are the cleaned samples) and "new_states" (all elements become
// the next state). The session runs on the CPU with one intra-op thread.
//
// A denoiser belongs to one caller; it has no reset and no flush: fewer than 480 samples
// may wait in it and are lost when it is dropped. The model's own delay is not compensated.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/onnx_session.hpp"
#include "common/result.hpp"

namespace orvale::denoiser {

inline constexpr std::size_t kFrameSize = 480;
inline constexpr std::size_t kInitialStateSize = 45'304;

class AudioDenoiser {
 public:
  // Loads the model; the error text is the session's (naming the file and ONNX Runtime's cause).
  static common::Result<AudioDenoiser> create(const std::string& model_path);

  // Cleans exactly one frame. On any failure the state stays as it was.
  common::Result<std::vector<float>> process_frame(std::span<const float> frame, float atten_lim_db);

  // Buffers the samples and cleans every frame they complete. On a failure the samples
  // cleaned in this call are discarded and the failing frame stays first in the buffer.
  common::Result<std::vector<float>> process_buffer(std::span<const float> samples, float atten_lim_db);

  // Samples handed over but not yet cleaned (fewer than a frame after a successful call).
  std::size_t buffered() const { return buffer_.size(); }

 private:
  explicit AudioDenoiser(common::OnnxSession session);

  common::OnnxSession session_;
  std::vector<float> state_;
  std::vector<float> buffer_;
};

}  // namespace orvale::denoiser
