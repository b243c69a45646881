#pragma once
// speech/transcriber: namespace orvale::parakeet, one WAV file to text with either recogniser.
// FileTranscriber: one WAV file to text with the speech model of a folder.
//
// The folder's kind decides the recogniser: a folder holding "vocab.txt" (or a
// file inside such a folder) is a TDT model (talvex::parakeet_tdt::ParakeetTDT,
// grouped into sentences), anything else a CTC model (talvex::parakeet::Parakeet,
// grouped into words). The file is read on a blocking thread of the task
// runtime, mixed to mono and resampled to 16 kHz; audio longer than 480 s is
// transcribed in 300 s chunks that overlap by 10 s, and each overlap is kept
// once: the earlier chunk's model tokens up to its middle, the later chunk's
// from there on (by the token's midpoint); the kept tokens are then grouped
// as one stretch.
// Progress lines go to standard output. Errors carry the recogniser's display
// text or the WAV reader's message.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "speech/transcriber/speech_recogniser.hpp"

namespace orvale::parakeet {

// One timed piece, seconds from the start of the given audio.
struct Token {
  std::string text;
  float start = 0.0F;
  float end = 0.0F;

  bool operator==(const Token&) const = default;
};

struct FileTranscription {
  std::string text;
  std::vector<Token> tokens;  // in time order
};

struct LoadedAudio {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 16000;
};

bool is_tdt_model(const std::string& path);

class FileTranscriber {
 public:
  static constexpr float kLongAudioSeconds = 480.0F;
  static constexpr float kChunkSeconds = 300.0F;
  static constexpr float kOverlapSeconds = 10.0F;

  // Detects the model kind, writes "Detected ... model ..." and loads the
  // recogniser; its loading error comes back with its display text.
  static common::Result<FileTranscriber> create(const std::string& model_path);
  // A transcriber around a given recogniser (tests, benchmarks).
  explicit FileTranscriber(std::unique_ptr<SpeechRecogniser> recogniser) : recogniser_(std::move(recogniser)) {}

  common::Result<FileTranscription> transcribe_file(const std::string& audio_path, common::TaskRuntime& runtime);
  // Reads the file on one of the runtime's blocking threads and waits for it.
  static common::Result<LoadedAudio> load_audio(const std::string& audio_path, common::TaskRuntime& runtime);
  // The reading itself, on the calling thread.
  static common::Result<LoadedAudio> read_audio(const std::string& audio_path);

  common::Result<FileTranscription> transcribe_audio(const std::vector<float>& samples, std::uint32_t sample_rate);
  common::Result<FileTranscription> transcribe_long_audio(const std::vector<float>& samples, std::uint32_t sample_rate);

 private:
  std::unique_ptr<SpeechRecogniser> recogniser_;
};

// Builds a transcriber for the folder, transcribes the file and drops the
// transcriber (the model is loaded anew on every call).
common::Result<FileTranscription> transcribe_audio_file(const std::string& model_path, const std::string& audio_path,
                                                        common::TaskRuntime& runtime);

}  // namespace orvale::parakeet
