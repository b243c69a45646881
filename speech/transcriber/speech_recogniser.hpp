#pragma once
// The recogniser a FileTranscriber drives: one call per stretch of mono
// samples, answering the model's timed tokens or the recogniser's error, and
// the grouping of such tokens into the kind's pieces (sentences for the TDT
// kind, words for the CTC kind) with their text. Long audio keeps tokens by
// time before grouping, so a piece that crosses a chunk edge is made once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/asr/error.hpp"
#include "speech/asr/transcription_result.hpp"

namespace orvale::parakeet {

class SpeechRecogniser {
 public:
  virtual ~SpeechRecogniser() = default;
  virtual talvex::error::Result<talvex::decoder::TranscriptionResult> transcribe_tokens(std::vector<float> samples,
                                                                                        std::uint32_t sample_rate) = 0;
  virtual talvex::decoder::TranscriptionResult group(const std::vector<talvex::decoder::TimedToken>& tokens) const = 0;

  // transcribe_tokens, then group.
  talvex::error::Result<talvex::decoder::TranscriptionResult> transcribe(std::vector<float> samples,
                                                                         std::uint32_t sample_rate);
};

// Loads a TDT folder (talvex::parakeet_tdt::ParakeetTDT, default execution
// settings); tokens are grouped into sentences.
talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_tdt_recogniser(const std::string& model_path);

// Loads a CTC folder or model file (talvex::parakeet::Parakeet, default
// execution settings); tokens are grouped into words.
talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_ctc_recogniser(const std::string& model_path);

}  // namespace orvale::parakeet
