/*
 * Builds the recogniser from a model folder after checking that the folder and its "vocab.txt"
 * exist. A transcription extracts features with the TDT preprocessor settings, runs the network's
 * greedy decode, turns the emitted ids into timed pieces and groups them by the requested mode.
 * The same preprocessor settings provide the hop length and sampling rate used for timing, so the
 * times match the features.
 */
#include "speech/asr/tdt/recogniser.hpp"

#include <string>
#include <system_error>

#include "speech/asr/features.hpp"

namespace talvex::parakeet_tdt {

namespace fs = std::filesystem;
using error::Error;

error::Result<ParakeetTDT> ParakeetTDT::from_pretrained(const fs::path& path,
                                                        std::optional<execution::ModelConfig> config) {
  std::error_code ignored;
  // Check errors are ignored, so a path that cannot be examined is reported as not being a
  // directory.
  if (!fs::is_directory(path, ignored)) return Error::config("TDT model path must be a directory: " + path.string());
  const fs::path vocab_path = path / "vocab.txt";
  if (!fs::exists(vocab_path, ignored)) return Error::config("vocab.txt not found in " + path.string());

  // With no config given, a default ModelConfig is used.
  auto model = model_tdt::ParakeetTDTModel::from_pretrained(path, config.value_or(execution::ModelConfig{}));
  if (!model.ok()) return model.error();
  auto vocabulary = vocab::Vocabulary::from_file(vocab_path.string());
  if (!vocabulary.ok()) return vocabulary.error();
  return ParakeetTDT(std::move(*model), decoder_tdt::ParakeetTDTDecoder(std::move(*vocabulary)), path);
}

error::Result<decoder::TranscriptionResult> ParakeetTDT::transcribe_samples(
    std::vector<float> samples, std::uint32_t sample_rate, std::uint16_t channels,
    std::optional<timestamps::TimestampMode> mode) const {
  auto features = audio::extract_features_raw(std::move(samples), sample_rate, channels, preprocessor_);
  if (!features.ok()) return features.error();
  auto decoding = model_.forward(*features);
  if (!decoding.ok()) return decoding.error();
  const decoder::TranscriptionResult decoded =
      decoder_.decode_with_timestamps(decoding->token_ids, decoding->frame_indices, decoding->durations,
                                      preprocessor_.hop_length, preprocessor_.sampling_rate);
  // The decoder's own text is discarded; the text is rebuilt from the grouped pieces.
  return group_tokens(decoded.tokens, mode.value_or(timestamps::TimestampMode::Tokens));
}

decoder::TranscriptionResult ParakeetTDT::group_tokens(const std::vector<decoder::TimedToken>& tokens,
                                                       timestamps::TimestampMode mode) {
  decoder::TranscriptionResult result;
  result.tokens = timestamps::process_timestamps(tokens, mode);
  for (std::size_t i = 0; i < result.tokens.size(); ++i) {
    // Pieces are joined with one blank in every mode, Tokens included; for example the words
    // "Hello" and "world." give "Hello world.", and no pieces give an empty text.
    if (i > 0) result.text += ' ';
    result.text += result.tokens[i].text;
  }
  return result;
}

}  // namespace talvex::parakeet_tdt
