#pragma once
// speech/asr/tdt: namespace talvex (parakeet_tdt, model_tdt, decoder_tdt, vocab), the TDT recogniser.
// The TDT recogniser: features, network, decoder and grouping for one model
// folder holding the encoder, the decoder-joint model and "vocab.txt".
// One caller at a time; a failed transcription leaves it usable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "speech/asr/error.hpp"
#include "speech/asr/execution.hpp"
#include "speech/asr/feature_config.hpp"
#include "speech/asr/tdt/decoder.hpp"
#include "speech/asr/tdt/model.hpp"
#include "speech/asr/timestamps.hpp"
#include "speech/asr/transcription_result.hpp"

namespace talvex::parakeet_tdt {

class ParakeetTDT {
 public:
  // Config errors for a path that is not a folder, a folder without
  // "vocab.txt" or without a model file; Ort errors for sessions; vocabulary
  // errors once the sessions are built. No settings: 4 intra-op, 1 inter-op threads.
  static error::Result<ParakeetTDT> from_pretrained(const std::filesystem::path& path,
                                                    std::optional<execution::ModelConfig> config = std::nullopt);

  // Mono 16 kHz samples (interleaved channels are averaged). The text is the
  // grouped pieces' texts joined with one blank; no mode means tokens.
  error::Result<decoder::TranscriptionResult> transcribe_samples(
      std::vector<float> samples, std::uint32_t sample_rate, std::uint16_t channels,
      std::optional<timestamps::TimestampMode> mode = std::nullopt) const;

  // The grouping and text of transcribe_samples, on decoded tokens.
  static decoder::TranscriptionResult group_tokens(const std::vector<decoder::TimedToken>& tokens,
                                                   timestamps::TimestampMode mode);

  const std::filesystem::path& model_path() const { return model_path_; }

 private:
  ParakeetTDT(model_tdt::ParakeetTDTModel model, decoder_tdt::ParakeetTDTDecoder decoder,
              std::filesystem::path model_path)
      : model_(std::move(model)), decoder_(std::move(decoder)), model_path_(std::move(model_path)) {}

  model_tdt::ParakeetTDTModel model_;
  decoder_tdt::ParakeetTDTDecoder decoder_;
  config::PreprocessorConfig preprocessor_ = config::PreprocessorConfig::tdt();
  std::filesystem::path model_path_;
};

}  // namespace talvex::parakeet_tdt
