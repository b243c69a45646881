/*
 * Finds speech in a user and a remote 32-bit float mono WAV, merges it into turns and writes the
 * merged recording. Each side is read twice in blocks. The first pass finds its largest finite
 * magnitude, which sets an optional gain. The second conditions every sample, converts it to
 * 16-bit and feeds detector frames that are joined into runs. Both sides' runs go to merge_runs,
 * and save_merged_audio pulls each turn's samples back through a reader that preads and conditions
 * them again, so the Side objects and their open files must outlive saving.
 */
#include "bench/frontend/streaming_peer.hpp"

#include "src/audio/audio_conditioning.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace bench::frontend {
namespace {

namespace audio = velmora_lib::audio;
namespace segments = velmora_lib::segments;

// Caps each read, so the shared block vector never grows past 48000 floats.
constexpr std::size_t kBlock = 48000;  // samples read per call

// An open 32-bit float mono WAV: where its data starts and how many samples it holds.
struct FloatWav {
  int fd = -1;
  off_t data = 0;
  std::size_t samples = 0;

  FloatWav() = default;
  FloatWav(const FloatWav&) = delete;
  FloatWav& operator=(const FloatWav&) = delete;
  ~FloatWav() {
    if (fd >= 0) ::close(fd);
  }
};

// Builds the value byte by byte, so the host's byte order does not matter; bytes 10 00 00 00 give
// 16.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Walks the chunks to "data"; the bench wrote the file, so the format is taken as given.
bool open_wav(const std::filesystem::path& path, FloatWav& wav) {
  wav.fd = ::open(path.c_str(), O_RDONLY);
  if (wav.fd < 0) return false;
  // Offset 12 skips the RIFF header; chunks follow as an 8-byte id and size, then the payload.
  off_t at = 12;
  for (;;) {
    unsigned char header[8];
    // Running off the end before a "data" chunk fails here; the destructor still closes the
    // descriptor.
    if (::pread(wav.fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) return false;
    const std::uint32_t size = le32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      wav.data = at + 8;
      // A trailing partial sample is dropped by the integer division.
      wav.samples = size / sizeof(float);
      return true;
    }
    // Odd-sized chunks carry a pad byte: a 17-byte chunk at offset 12 moves the walk to 12 + 8 +
    // 17 + 1 = 38.
    at += 8 + size + (size & 1);
  }
}

// Calls `each` on every block of the file's samples in order.
template <typename Each>
bool for_each_block(const FloatWav& wav, std::vector<float>& block, Each each) {
  // Seeking to the data start on every call lets both passes begin at the first sample.
  if (::lseek(wav.fd, wav.data, SEEK_SET) != wav.data) return false;
  for (std::size_t done = 0; done < wav.samples;) {
    const std::size_t want = std::min(kBlock, wav.samples - done);
    block.resize(want);
    // The last block is only the remainder: 100000 samples read as 48000, 48000 and 4000; any
    // short read fails the pass.
    if (::read(wav.fd, block.data(), want * sizeof(float)) != static_cast<ssize_t>(want * sizeof(float))) return false;
    each(std::span<float>(block));
    done += want;
  }
  return true;
}

// Non-finite samples become silence; without a gain the others pass through unclamped.
float condition(float s, std::optional<float> gain) {
  if (!std::isfinite(s)) return 0.0f;
  return gain ? std::clamp(s * *gain, -1.0f, 1.0f) : s;
}

std::optional<float> gain_for(float peak) {
  // A near-silent side gets no gain, so it is not amplified up to the target.
  if (peak < audio::kSilenceThreshold) return std::nullopt;
  return audio::kTargetPeak / peak;
}

// One side: the peak pass, then the detector pass joining speech frames into runs.
struct Side {
  FloatWav wav;
  std::optional<float> gain;
  std::vector<audio::SpeechRun> runs;
};

bool detect(Side& side, std::uint8_t speaker, std::vector<float>& block) {
  float peak = 0.0f;
  if (!for_each_block(side.wav, block, [&](std::span<float> samples) {
        // Non-finite samples are skipped, just as condition later zeroes them.
        for (const float s : samples) peak = std::isfinite(s) ? std::max(peak, std::fabs(s)) : peak;
      }))
    return false;
  side.gain = gain_for(peak);

  auto vad = audio::make_voice_activity_detector();
  std::array<std::int16_t, audio::kVadFrame> frame{};
  std::size_t filled = 0, frames = 0, position = 0;
  std::optional<audio::SpeechRun> open;
  const auto judge = [&] {
    // Start time of this frame at 1440 samples per frame and 48000 per second: frame 10 starts at
    // 0.3 s.
    const float t = static_cast<float>(frames) * 1440.0f / 48000.0f;
    ++frames;
    if (vad.predict_48khz(frame).is_speech()) {
      if (!open) open = audio::SpeechRun{position, 0, t, 0.0f, speaker};
      // Counts only real samples, so a zero-padded last frame adds just its filled part.
      open->count += filled;
    } else if (open) {
      // A run ends at the start time of the first non-speech frame after it.
      open->end = t;
      side.runs.push_back(*open);
      open.reset();
    }
    position += filled;
    filled = 0;
  };
  if (!for_each_block(side.wav, block, [&](std::span<float> samples) {
        for (const float s : samples) {
          frame[filled++] = audio::to_pcm16(condition(s, side.gain));
          if (filled == frame.size()) judge();
        }
      }))
    return false;
  if (filled > 0) {
    // The leftover partial frame is zero-padded for the detector, while position still advances
    // only by the real samples.
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(filled), frame.end(), std::int16_t{0});
    judge();
  }
  if (open) {
    // A run still open at the end closes at the time of the last real sample.
    open->end = static_cast<float>(position) / 48000.0f;
    side.runs.push_back(*open);
  }
  return true;
}

}  // namespace

bool run_streaming_peer(const std::filesystem::path& user, const std::filesystem::path& remote,
                        const std::filesystem::path& merged, std::size_t& turns) {
  std::array<Side, 2> sides;
  std::vector<float> block;
  // On failure the Side destructors close whichever files were opened.
  if (!open_wav(user, sides[0].wav) || !open_wav(remote, sides[1].wav)) return false;
  if (!detect(sides[0], segments::kUserSide, block) || !detect(sides[1], segments::kRemoteSide, block)) return false;
  const auto merged_turns = segments::merge_runs(std::move(sides[0].runs), std::move(sides[1].runs), 0.0f, 0.0f);
  turns = merged_turns.size();
  const segments::SideReader read = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
    const Side& from = sides[side];
    const auto bytes = static_cast<ssize_t>(out.size() * sizeof(float));
    // Sample `first` maps to byte data + first * 4, so first = 48000 reads from data + 192000.
    if (::pread(from.wav.fd, out.data(), out.size() * sizeof(float),
                from.wav.data + static_cast<off_t>(first * sizeof(float))) != bytes)
      return common::Status(common::fail("short read"));
    // Applies the same gain and clamping the detector saw, so the saved turns match the detected
    // audio.
    for (float& s : out) s = condition(s, from.gain);
    return common::Status{};
  };
  return segments::save_merged_audio(merged_turns, read, merged.string()).ok();
}

}  // namespace bench::frontend
