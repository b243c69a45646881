#pragma once
// The CTC network: one ONNX Runtime session that maps the features of a
// signal to one row of token scores per output frame.
//
// Model interface: inputs "input_features" (float32 [1, T, mel bins], frames
// first) and "attention_mask" (int64 [1, T], all ones); output "logits"
// (float32 [1, T'', V]).

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "common/onnx_session.hpp"
#include "speech/asr/error.hpp"
#include "speech/asr/execution.hpp"
#include "speech/asr/features.hpp"

namespace talvex::model {

// T'' x V token scores, row-major: row f holds the V scores of output frame f.
struct Logits {
  std::size_t frames = 0;
  std::size_t vocab = 0;
  std::vector<float> values;

  std::span<const float> row(std::size_t frame) const {
    return std::span<const float>(values).subspan(frame * vocab, vocab);
  }
};

class ParakeetModel {
 public:
  // Ort error when the session cannot be built.
  static error::Result<ParakeetModel> from_pretrained_with_config(const std::filesystem::path& model_file,
                                                                  const execution::ModelConfig& config);

  // Ort errors for a failed run; Model errors for logits that are missing, not
  // float32, not three-dimensional or not of batch size 1.
  error::Result<Logits> forward(const audio::Features& features) const;

 private:
  explicit ParakeetModel(common::OnnxSession session) : session_(std::move(session)) {}

  common::OnnxSession session_;
};

}  // namespace talvex::model
