/*
 * Wraps one ONNX Runtime session for the CTC network. Loading builds the session from the
 * execution config. forward checks that the feature buffer fills frames x bins, runs the session
 * with an all-ones attention mask, and returns the logits only after checking their shape, so each
 * failure comes back as an error instead of a partly filled Logits.
 */
#include "speech/asr/ctc/model.hpp"

#include <cstdint>
#include <string>

namespace talvex::model {
namespace {

using error::Error;

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  // For example, {1, 50, 1025} becomes "[1, 50, 1025]".
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

error::Result<ParakeetModel> ParakeetModel::from_pretrained_with_config(const std::filesystem::path& model_file,
                                                                        const execution::ModelConfig& config) {
  // The config is applied to a fresh default session builder.
  auto session = common::OnnxSession::load(model_file.string(), config.apply_to_session_builder({}));
  if (!session) return Error::ort(session.error());
  return ParakeetModel(std::move(session).value());
}

error::Result<Logits> ParakeetModel::forward(const audio::Features& features) const {
  // For example, 100 frames of 80 bins need exactly 8000 values; any other count fails before the
  // session runs.
  if (features.values.size() != features.frames * features.bins) {
    return Error::model("Failed to reshape input: " + std::to_string(features.values.size()) +
                        " feature values do not fill " + std::to_string(features.frames) + " x " +
                        std::to_string(features.bins));
  }
  const auto frames = static_cast<std::int64_t>(features.frames);
  const auto bins = static_cast<std::int64_t>(features.bins);
  // Every frame is marked valid, so the whole input is treated as one unpadded sequence.
  const std::vector<std::int64_t> mask(features.frames, 1);
  const common::InputTensor inputs[] = {
      common::InputTensor::float32("input_features", features.values, {1, frames, bins}),
      common::InputTensor::int64("attention_mask", mask, {1, frames}),
  };
  const std::string output_names[] = {"logits"};
  auto outputs = session_.run(inputs, output_names);
  if (!outputs) return Error::ort(outputs.error());

  auto info = outputs->info("logits");
  if (!info) return Error::model("Failed to extract logits: " + info.error());
  auto values = outputs->float32("logits");
  if (!values) return Error::model("Failed to extract logits: " + values.error());
  const std::vector<std::int64_t>& shape = info->shape;
  if (shape.size() != 3) return Error::model("Expected 3D logits, got shape: " + shape_text(shape));
  if (shape[0] != 1) return Error::model("Expected batch size 1, got " + std::to_string(shape[0]));
  Logits logits{static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[2]), std::move(values).value()};
  // Checking the value count against the shape keeps Logits::row inside the buffer; for example,
  // shape [1, 50, 1025] needs 51250 floats.
  if (logits.values.size() != logits.frames * logits.vocab) {
    return Error::model("Failed to create array: " + std::to_string(logits.values.size()) +
                        " values do not fill shape " + shape_text(shape));
  }
  return logits;
}

}  // namespace talvex::model
