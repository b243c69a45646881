#pragma once
// Loading one meeting recording for the transcription: a WAV file becomes mono 48 kHz
// float samples, peak-normalised to 0.707 and cleaned by the denoiser model when that
// model is at hand. Progress lines go to standard output, denoiser trouble to standard
// error; only an unreadable file fails the call ("Failed to open audio file: ...",
// "Failed to read samples: ..."). Runs on the calling thread and keeps nothing.
// Every returned sample is finite: non-finite input samples become 0, and samples
// near the float limit are mixed and resampled without overflow.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/wav_reader.hpp"
#include "src/audio/scratch_samples.hpp"

namespace velmora_lib::audio {

inline constexpr std::uint32_t kWorkingRate = 48'000;
inline constexpr std::size_t kResamplingChunk = 512;
inline constexpr std::size_t kDenoiserChunk = 512;
inline constexpr float kAttenuationLimitDb = 100.0F;

// A file whose rate lies outside 1,000-768,000 Hz is refused as unopenable. Resampling
// drops the input's last partial chunk (up to 511 samples); denoising drops the last
// partial denoiser frame.
common::Result<std::vector<float>> load_audio_file(const std::string& path, const std::string& denoiser_model_path);

// A recording conditioned as load_audio_file does it, held only where it must be: a
// file that the denoiser leaves alone (no model, or one that does not load) stays in
// its file, its peak taken on opening and its samples conditioned again block by block
// on each pass; a denoised recording is held whole. A file at another rate is resampled
// on opening into a nameless file of `scratch_folder`, which the passes then read (it
// goes with the recording); without a folder it is resampled again on each pass.
class ConditionedRecording {
 public:
  using BlockSink = std::function<void(std::span<const float> block)>;

  // The steps, lines and failures of load_audio_file; a folder without room for the
  // resampled samples, or one that fills up, fails with "Failed to read samples: ...".
  static common::Result<ConditionedRecording> open(const std::string& path, const std::string& denoiser_model_path,
                                                   const std::string& scratch_folder = {});
  // A recording of no samples, for a file that holds none.
  static ConditionedRecording empty() { return ConditionedRecording(std::nullopt, {}, 0); }

  std::size_t size() const { return size_; }
  // Every sample in order, in consecutive blocks. Fails with "Failed to read
  // samples: ..." when the file no longer holds as many samples as it did on opening.
  common::Status stream(const BlockSink& sink);
  // The samples [first, first + out.size()), as stream() gives them; fails with "Failed
  // to read samples: ..." past the end or when the file can no longer be read.
  common::Status read(std::size_t first, std::span<float> out);
  // All samples at once; the recording is spent.
  common::Result<std::vector<float>> take_samples();

 private:
  // Read again on each pass, with the gain the opening found (none for silence).
  struct FileSource {
    common::wav::WavReader reader;
    std::string path;
    std::optional<float> gain;
  };

 public:
  // A pass through the resampler of a file at another rate, from its start: the
  // conditioned samples [first, first + pending.size()) are at hand, the input is read
  // up to `next_sample`.
  struct ResampledPass;

 private:
  ConditionedRecording(std::optional<FileSource> file, std::vector<float> held, std::size_t size);
  common::Status read_resampled(std::size_t first, std::span<float> out);
  common::Status stream_scratch(const BlockSink& sink);

  // A file at another rate: each pass resamples it again (`scaled_`: scaled down first,
  // as samples near the float limit need); reads in order go on from where the last
  // one ended.
  bool resampled_ = false;
  bool scaled_ = false;
  std::shared_ptr<ResampledPass> cursor_;
  // The resampled samples before the gain, when they were kept on opening.
  std::optional<ScratchSamples> scratch_;
  std::optional<FileSource> file_;
  std::vector<float> held_;
  std::size_t size_ = 0;
};

}  // namespace velmora_lib::audio
