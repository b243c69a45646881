/*
 * Adapts the two model kinds to SpeechRecogniser. Each wrapper owns its model, asks it for token
 * timestamps over one stretch of samples, and groups tokens with the kind's static grouping: TDT
 * into sentences, CTC into words. transcribe chains the two calls, so single-call and chunked
 * transcription share the model calls. The loaders wrap a model loaded from the given path or pass
 * its loading error through.
 */
#include "speech/transcriber/speech_recogniser.hpp"

#include "speech/asr/ctc/recogniser.hpp"
#include "speech/asr/tdt/recogniser.hpp"

namespace orvale::parakeet {
namespace {

using talvex::timestamps::TimestampMode;

class TdtRecogniser final : public SpeechRecogniser {
 public:
  explicit TdtRecogniser(talvex::parakeet_tdt::ParakeetTDT model) : model_(std::move(model)) {}

  talvex::error::Result<talvex::decoder::TranscriptionResult> transcribe_tokens(std::vector<float> samples,
                                                                                std::uint32_t sample_rate) override {
    // Asks for tokens only, so grouping is left to group and chunked audio can be trimmed by time
    // first.
    return model_.transcribe_samples(std::move(samples), sample_rate, 1, TimestampMode::Tokens);
  }
  talvex::decoder::TranscriptionResult group(const std::vector<talvex::decoder::TimedToken>& tokens) const override {
    // A static call, so grouping uses no model state and can run after the calls for several
    // chunks.
    return talvex::parakeet_tdt::ParakeetTDT::group_tokens(tokens, TimestampMode::Sentences);
  }

 private:
  talvex::parakeet_tdt::ParakeetTDT model_;
};

class CtcRecogniser final : public SpeechRecogniser {
 public:
  explicit CtcRecogniser(talvex::parakeet::Parakeet model) : model_(std::move(model)) {}

  talvex::error::Result<talvex::decoder::TranscriptionResult> transcribe_tokens(std::vector<float> samples,
                                                                                std::uint32_t sample_rate) override {
    return model_.transcribe_samples(std::move(samples), sample_rate, 1, TimestampMode::Tokens);
  }
  talvex::decoder::TranscriptionResult group(const std::vector<talvex::decoder::TimedToken>& tokens) const override {
    // Groups into words instead of sentences, the only difference from the TDT wrapper besides the
    // model type.
    return talvex::parakeet::Parakeet::group_tokens(tokens, TimestampMode::Words);
  }

 private:
  talvex::parakeet::Parakeet model_;
};

}  // namespace

talvex::error::Result<talvex::decoder::TranscriptionResult> SpeechRecogniser::transcribe(std::vector<float> samples,
                                                                                         std::uint32_t sample_rate) {
  auto tokens = transcribe_tokens(std::move(samples), sample_rate);
  // A model error returns before grouping, and no partial result is kept.
  if (!tokens.ok()) return tokens.error();
  return group(tokens->tokens);
}

talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_tdt_recogniser(const std::string& model_path) {
  auto model = talvex::parakeet_tdt::ParakeetTDT::from_pretrained(model_path);
  if (!model.ok()) return model.error();
  // Converted to the base pointer explicitly so that the Result holds the interface type.
  return std::unique_ptr<SpeechRecogniser>(std::make_unique<TdtRecogniser>(std::move(*model)));
}

talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_ctc_recogniser(const std::string& model_path) {
  auto model = talvex::parakeet::Parakeet::from_pretrained(model_path);
  if (!model.ok()) return model.error();
  return std::unique_ptr<SpeechRecogniser>(std::make_unique<CtcRecogniser>(std::move(*model)));
}

}  // namespace orvale::parakeet
