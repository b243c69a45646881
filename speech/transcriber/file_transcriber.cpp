/*
 * Picks the recogniser from the model path, loads the audio on a blocking thread and transcribes
 * it. Audio up to kLongAudioSeconds goes through in one call. Longer audio goes in overlapping
 * chunks: their tokens are shifted to file time, filtered by a moving KeptSpan and grouped once at
 * the end. transcribe_file runs load_audio, then the duration check, then one of the two
 * transcribe paths. Both paths move the recogniser's text and tokens into a FileTranscription.
 */
#include "speech/transcriber/file_transcriber.hpp"
#include "common/log.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <system_error>

namespace orvale::parakeet {
namespace {

namespace fs = std::filesystem;

// Passes the precision as an argument: fixed(83.3333F, 1) gives "83.3".
std::string fixed(float value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
  return text;
}

bool holds_vocab(const fs::path& folder) {
  std::error_code ignored;
  // symlink_status counts a vocab.txt that is a link even when its target is missing; a filesystem
  // error reads as absent.
  return fs::exists(fs::symlink_status(folder / "vocab.txt", ignored));
}

// Where a chunk's tokens are kept: [from, to) in seconds, by the token's midpoint.
struct KeptSpan {
  // Infinite bounds keep every token until transcribe_long_audio narrows them.
  float from = -std::numeric_limits<float>::infinity();
  float to = std::numeric_limits<float>::infinity();

  bool holds(const talvex::decoder::TimedToken& token) const {
    // Tokens are kept by their midpoint, and the span is half-open, so a midpoint exactly on a
    // boundary goes only to the later chunk.
    const float middle = token.start + (token.end - token.start) * 0.5F;
    return middle >= from && middle < to;
  }
};

FileTranscription to_file_transcription(talvex::decoder::TranscriptionResult result) {
  FileTranscription transcription{std::move(result.text), {}};
  transcription.tokens.reserve(result.tokens.size());
  for (auto& token : result.tokens) transcription.tokens.push_back({std::move(token.text), token.start, token.end});
  return transcription;
}

}  // namespace

// A directory is checked itself, and a file through its folder; a bare file name with no folder is
// never treated as TDT.
bool is_tdt_model(const std::string& path) {
  const fs::path model(path);
  std::error_code ignored;
  if (fs::is_directory(model, ignored)) return holds_vocab(model);
  const fs::path parent = model.parent_path();
  if (parent.empty()) return false;
  return holds_vocab(parent);
}

common::Result<FileTranscriber> FileTranscriber::create(const std::string& model_path) {
  const bool tdt = is_tdt_model(model_path);
  common::log::progress(tdt ? "Detected TDT model (multilingual)" : "Detected CTC model (English-only)");
  auto recogniser = tdt ? load_tdt_recogniser(model_path) : load_ctc_recogniser(model_path);
  if (!recogniser.ok()) return talvex::error::to_failure(recogniser.error());
  return FileTranscriber(std::move(*recogniser));
}

common::Result<FileTranscription> FileTranscriber::transcribe_file(const std::string& audio_path,
                                                                   common::TaskRuntime& runtime) {
  auto audio = load_audio(audio_path, runtime);
  if (!audio.ok()) return audio.failure();
  // Eight minutes at 16 kHz is 7,680,000 samples, exactly 480 s, which still takes the single-call
  // path because only longer audio is chunked.
  const float duration = static_cast<float>(audio->samples.size()) / static_cast<float>(audio->sample_rate);
  if (duration > kLongAudioSeconds) return transcribe_long_audio(audio->samples, audio->sample_rate);
  return transcribe_audio(audio->samples, audio->sample_rate);
}

common::Result<LoadedAudio> FileTranscriber::load_audio(const std::string& audio_path, common::TaskRuntime& runtime) {
  // A promise of our own rather than the runtime's packaged task of this type:
  // GCC 12 at -O2 warns falsely inside std::future's storage for it.
  auto promise = std::make_shared<std::promise<common::Result<LoadedAudio>>>();
  auto pending = promise->get_future();
  // The lambda shares ownership of the promise, and it stores any exception from read_audio in the
  // future, so the exception is not lost on the other thread.
  runtime.spawn_blocking([promise, audio_path] {
    try {
      promise->set_value(read_audio(audio_path));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    // Blocks until the task sets the promise. A stored std::exception, or the broken promise of a
    // task destroyed unrun, becomes a failure here; other exception types propagate.
    return pending.get();
  } catch (const std::exception& e) {
    return common::fail(std::string("Audio loading task failed: ") + e.what());
  }
}

common::Result<FileTranscription> FileTranscriber::transcribe_audio(const std::vector<float>& samples,
                                                                    std::uint32_t sample_rate) {
  // The recogniser takes its samples by value, so the caller's vector is copied here.
  auto result = recogniser_->transcribe(std::vector<float>(samples), sample_rate);
  if (!result.ok()) return talvex::error::to_failure(result.error());
  return to_file_transcription(std::move(*result));
}

common::Result<FileTranscription> FileTranscriber::transcribe_long_audio(const std::vector<float>& samples,
                                                                         std::uint32_t sample_rate) {
  const float rate = static_cast<float>(sample_rate);
  const float duration = static_cast<float>(samples.size()) / rate;
  common::log::progress("\u26A0\uFE0F  Long audio detected (" + fixed(duration / 60.0F, 1) +
                        " min). Processing in chunks...");
  // At 16 kHz a chunk is 4,800,000 samples and the overlap is 160,000.
  const auto chunk_length = static_cast<std::size_t>(kChunkSeconds * rate);
  const auto overlap = static_cast<std::size_t>(kOverlapSeconds * rate);

  // Tokens, not grouped pieces, are kept by time: a sentence crossing a chunk
  // edge would otherwise come from both chunks.
  std::vector<talvex::decoder::TimedToken> tokens;
  KeptSpan kept;
  std::size_t chunk = 1;
  // Each pass transcribes [start, end) and keeps the tokens that fall in its span; the next chunk
  // starts overlap samples before this one ends.
  for (std::size_t start = 0;; ++chunk) {
    const std::size_t end = std::min(start + chunk_length, samples.size());
    const float offset = static_cast<float>(start) / rate;
    const float chunk_duration = static_cast<float>(end - start) / rate;
    common::log::progress("  Processing chunk " + std::to_string(chunk) + ": " + fixed(offset, 1) + "s - " +
                          fixed(offset + chunk_duration, 1) + "s (" + fixed(chunk_duration, 1) + "s)");

    auto result =
        recogniser_->transcribe_tokens(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                          samples.begin() + static_cast<std::ptrdiff_t>(end)),
                                       sample_rate);
    if (!result.ok()) return talvex::error::to_failure(result.error());

    // A chunk is last once it reaches the end of the samples, including a short final chunk.
    const bool last = end >= samples.size();
    const std::size_t next_start = last ? end : end - overlap;
    // The shared stretch is split at its middle between this chunk and the next.
    kept.to = last ? std::numeric_limits<float>::infinity() : static_cast<float>(next_start + overlap / 2) / rate;
    for (auto& token : result->tokens) {
      // The recogniser's times are relative to the chunk, so the chunk's start in seconds is added
      // before the span test.
      token.start += offset;
      token.end += offset;
      if (kept.holds(token)) tokens.push_back(std::move(token));
    }
    if (last) break;
    kept.from = kept.to;
    start = next_start;
  }
  // chunk already counts the last pass, because the loop breaks before its increment.
  common::log::progress("\u2713 Processed " + std::to_string(chunk) + " chunks");
  // Grouping runs once over the kept tokens of every chunk, so a piece that crosses a chunk edge
  // is formed from both sides.
  return to_file_transcription(recogniser_->group(tokens));
}

common::Result<FileTranscription> transcribe_audio_file(const std::string& model_path, const std::string& audio_path,
                                                        common::TaskRuntime& runtime) {
  // The transcriber and its loaded model are dropped on return, whether the transcription succeeds
  // or fails.
  auto transcriber = FileTranscriber::create(model_path);
  if (!transcriber.ok()) return transcriber.failure();
  return transcriber->transcribe_file(audio_path, runtime);
}

}  // namespace orvale::parakeet
