// A dual recording's microphone file fed what a page may send: the input is
// the first buffer's capture stamp (a little-endian double of milliseconds
// after the start), its arrival (a little-endian 32-bit count of milliseconds
// after the start, folded as below) and its audio bytes, then a second buffer of the same
// bytes. The file goes to /dev/null; the lead-in must stay within the stamp's
// bounds and every sample must go in as sent, or the append be refused whole
// when the lead-in would take the file past what its header can describe.

#include "src/recording/microphone_recording.hpp"

#include <cstdlib>
#include <string>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rec = velmora_lib::recording;
  if (size < 12) return 0;
  double stamp_offset_ms = 0;
  std::uint32_t arrival_ms = 0;
  std::memcpy(&stamp_offset_ms, data, 8);
  std::memcpy(&arrival_ms, data + 8, 4);
  // Up to 20 s, or with the top bit 8 hours (past what the header holds):
  // every lead-in in between only writes more silence.
  arrival_ms = (arrival_ms & 0x80000000u) != 0 ? 8u * 3600 * 1000 : arrival_ms % 20000;
  const std::span<const unsigned char> audio(data + 12, size - 12);

  const rec::ClockReading start = rec::ClockReading::now();
  rec::ClockReading now = start;
  rec::RecorderState state;
  state.clock = [&now] { return now; };
  const std::string path = "/dev/null";
  if (!rec::initialize_audio_file(state, path)) std::abort();
  rec::anchor_microphone_file(state, path, start.steady, "");
  now.steady += std::chrono::milliseconds(arrival_ms);
  now.wall += std::chrono::milliseconds(arrival_ms);
  const double stamp = std::chrono::duration<double, std::milli>(start.wall.time_since_epoch()).count() + stamp_offset_ms;
  for (int i = 0; i < 2; ++i)
    if (auto appended = rec::append_audio_data(state, path, audio, stamp); !appended) {
      if (appended.error() != std::string("Failed to write sample: ") + common::wav::kSizeLimitMessage) std::abort();
      if (!rec::finalize_audio_file(state, path)) std::abort();
      return 0;
    }
  std::uint32_t data_bytes = 0;
  {
    std::lock_guard lock(state.writers_mutex);
    data_bytes = state.open_writers.at(path)->writer->data_bytes();
  }
  const std::uint64_t samples = 2 * (audio.size() / 4);
  // The lead-in is at most the stamp's oldest plausible age past the start.
  const std::uint64_t most_lead = 48 * (std::uint64_t{arrival_ms} + 20) + 1;
  if (data_bytes / 4 < samples || (samples > 0 && data_bytes / 4 - samples > most_lead)) std::abort();
  if (!rec::finalize_audio_file(state, path)) std::abort();
  return 0;
}
