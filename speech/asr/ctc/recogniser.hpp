#pragma once
// speech/asr/ctc: namespace talvex (parakeet, model, decoder), the CTC recogniser.
// The CTC recogniser: features, network, CTC decoding and grouping for one
// model given as a folder or as a model file.
//
// Folder: the model file is the first present of "model.onnx",
// "model_fp16.onnx", "model_int8.onnx", "model_q4.onnx", else the first entry
// of the folder listing whose extension is exactly ".onnx"; "tokenizer.json"
// lies in the folder. A model file: "tokenizer.json" lies next to it.
// One caller at a time; a failed transcription leaves it usable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "speech/asr/ctc/decoder.hpp"
#include "speech/asr/ctc/model.hpp"
#include "speech/asr/error.hpp"
#include "speech/asr/execution.hpp"
#include "speech/asr/feature_config.hpp"
#include "speech/asr/timestamps.hpp"
#include "speech/asr/transcription_result.hpp"

namespace talvex::parakeet {

class Parakeet {
 public:
  // Config errors for a missing path, model file or tokenizer file (looked for
  // in that order), then the Ort error of the session and the Tokenizer error
  // of the tokenizer file. No settings: 4 intra-op, 1 inter-op threads.
  static error::Result<Parakeet> from_pretrained(const std::filesystem::path& path,
                                                 std::optional<execution::ModelConfig> config = std::nullopt);
  static error::Result<std::filesystem::path> find_model_file(const std::filesystem::path& folder);

  // Mono 16 kHz samples (interleaved channels are averaged). No mode means
  // tokens. Times are seconds into the samples: an output frame of the
  // network lasts (feature frames / output frames, rounded) hops, 80 ms for
  // the public export. The text is the grouped pieces' texts joined with one
  // blank; in the words mode closing punctuation follows its word directly
  // ("Hello, world"), as in a sentence.
  error::Result<decoder::TranscriptionResult> transcribe_samples(
      std::vector<float> samples, std::uint32_t sample_rate, std::uint16_t channels,
      std::optional<timestamps::TimestampMode> mode = std::nullopt) const;

  // The grouping and text of transcribe_samples, on decoded tokens.
  static decoder::TranscriptionResult group_tokens(const std::vector<decoder::TimedToken>& tokens,
                                                   timestamps::TimestampMode mode);

  const std::filesystem::path& model_path() const { return model_path_; }

 private:
  Parakeet(decoder::ParakeetDecoder decoder, model::ParakeetModel model, std::filesystem::path model_path)
      : decoder_(std::move(decoder)), model_(std::move(model)), model_path_(std::move(model_path)) {}

  decoder::ParakeetDecoder decoder_;
  model::ParakeetModel model_;
  config::PreprocessorConfig preprocessor_ = config::PreprocessorConfig::default_config();
  std::filesystem::path model_path_;  // the model folder
};

}  // namespace talvex::parakeet
