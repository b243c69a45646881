/*
 * Loads one CTC recogniser and transcribes with it. from_pretrained resolves the model file and
 * its folder, requires tokenizer.json in that folder, then builds the network session before the
 * tokenizer-backed decoder. transcribe_samples runs features, the network, CTC decoding and
 * grouping in that order, and returns the first error it meets. The decoder is given the number of
 * samples one output frame spans, so the times it returns are positions in the audio rather than
 * frame counts.
 */
#include "speech/asr/ctc/recogniser.hpp"

#include <string>
#include <system_error>

#include "speech/asr/features.hpp"

namespace talvex::parakeet {

namespace fs = std::filesystem;
using error::Error;

namespace {

// Feature frames per output frame, rounded (8 for the public export, whose
// encoder subsamples by 8); at least 1.
std::size_t frames_per_output(std::size_t feature_frames, std::size_t output_frames) {
  // Zero output frames, or no subsampling, fall back to 1 so the hop below is never scaled to 0;
  // for example, 98 feature frames and 98 output frames give 1.
  if (output_frames == 0 || feature_frames <= output_frames) return 1;
  // Rounded division: 1000 feature frames over 125 output frames give (1000 + 62) / 125 = 8.
  return (feature_frames + output_frames / 2) / output_frames;
}

}  // namespace

error::Result<fs::path> Parakeet::find_model_file(const fs::path& folder) {
  std::error_code ignored;
  // Existence errors are discarded, so an unreadable candidate counts as absent and the next name
  // is tried.
  for (const char* name : {"model.onnx", "model_fp16.onnx", "model_int8.onnx", "model_q4.onnx"}) {
    if (fs::exists(folder / name, ignored)) return folder / name;
  }
  // Listing order is the file system's; unreadable entries are passed over.
  std::error_code error;
  // A failure to open or advance the listing ends the loop and falls through to the Config error.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".onnx") return it->path();
  }
  return Error::config("No model file (*.onnx) found in directory: " + folder.string());
}

error::Result<Parakeet> Parakeet::from_pretrained(const fs::path& path, std::optional<execution::ModelConfig> config) {
  std::error_code ignored;
  fs::path model_file;
  fs::path folder;
  if (fs::is_directory(path, ignored)) {
    auto found = find_model_file(path);
    if (!found) return found.error();
    model_file = std::move(found).value();
    folder = path;
  } else if (fs::exists(path, ignored)) {
    // A bare file name such as "model.onnx" has no parent path, so there is no folder in which to
    // look for tokenizer.json.
    if (!path.has_parent_path()) return Error::config("Invalid model path");
    model_file = path;
    folder = path.parent_path();
  } else {
    return Error::config("Path does not exist: " + path.string());
  }
  const fs::path tokenizer_file = folder / "tokenizer.json";
  if (!fs::exists(tokenizer_file, ignored)) {
    return Error::config("Required file 'tokenizer.json' not found in " + folder.string());
  }
  // The model session is created before the tokenizer is read, so a bad model is reported even
  // when the tokenizer would also fail.
  auto model = model::ParakeetModel::from_pretrained_with_config(model_file, config.value_or(execution::ModelConfig{}));
  if (!model) return model.error();
  auto decoder = decoder::ParakeetDecoder::from_pretrained(tokenizer_file);
  if (!decoder) return decoder.error();
  // The stored path is the folder, even when a model file was given.
  return Parakeet(std::move(decoder).value(), std::move(model).value(), folder);
}

error::Result<decoder::TranscriptionResult> Parakeet::transcribe_samples(
    std::vector<float> samples, std::uint32_t sample_rate, std::uint16_t channels,
    std::optional<timestamps::TimestampMode> mode) const {
  auto features = audio::extract_features_raw(std::move(samples), sample_rate, channels, preprocessor_);
  if (!features) return features.error();
  auto logits = model_.forward(*features);
  if (!logits) return logits.error();
  // Piece times are positions in the audio: an output frame lasts as many hops
  // as the feature frames it stands for.
  const std::size_t output_hop = preprocessor_.hop_length * frames_per_output(features->frames, logits->frames);
  auto decoded = decoder_.decode_with_timestamps(*logits, output_hop, preprocessor_.sampling_rate);
  if (!decoded) return decoded.error();
  return group_tokens(decoded->tokens, mode.value_or(timestamps::TimestampMode::Tokens));
}

decoder::TranscriptionResult Parakeet::group_tokens(const std::vector<decoder::TimedToken>& tokens,
                                                    timestamps::TimestampMode mode) {
  decoder::TranscriptionResult result;
  result.tokens = timestamps::process_timestamps(tokens, mode);
  // Words mode leaves the spacing to format_sentence; every other mode joins the grouped pieces
  // with one blank.
  if (mode == timestamps::TimestampMode::Words) {
    result.text = timestamps::format_sentence(result.tokens);
    return result;
  }
  for (std::size_t i = 0; i < result.tokens.size(); ++i) {
    if (i > 0) result.text += ' ';
    result.text += result.tokens[i].text;
  }
  return result;
}

}  // namespace talvex::parakeet
