#pragma once
// The recogniser a FileTranscriber drives: one call per stretch of mono
// samples, answering text and timed pieces (sentences for the TDT kind, words
// for the CTC kind) or the recogniser's error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/talvex/error.hpp"
#include "speech/talvex/transcription_result.hpp"

namespace orvale::parakeet {

class SpeechRecogniser {
 public:
  virtual ~SpeechRecogniser() = default;
  virtual talvex::error::Result<talvex::decoder::TranscriptionResult> transcribe(std::vector<float> samples,
                                                                                  std::uint32_t sample_rate) = 0;
};

// Loads a TDT folder (talvex::parakeet_tdt::ParakeetTDT, default execution
// settings); transcriptions are grouped into sentences.
talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_tdt_recogniser(const std::string& model_path);

// Loads a CTC folder or model file (talvex::parakeet::Parakeet, default
// execution settings); transcriptions are grouped into words.
talvex::error::Result<std::unique_ptr<SpeechRecogniser>> load_ctc_recogniser(const std::string& model_path);

}  // namespace orvale::parakeet
