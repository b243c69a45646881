// The WAV reader on hostile files: open, then every read, whatever the format.

#include "common/wav_reader.hpp"
#include "fuzz/input_file.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora_fuzz::InputFile file;
  file.write(data, size);
  auto reader = common::wav::WavReader::open(file.path());
  if (!reader) return 0;
  const std::uint64_t count = reader->sample_count();
  // Each read gives every sample or fails; none reads more than the file holds.
  if (auto samples = reader->read_i16(); samples && samples->size() != count) std::abort();
  if (auto samples = reader->read_i32(); samples && samples->size() != count) std::abort();
  if (auto samples = reader->read_f32(); samples && samples->size() != count) std::abort();
  return 0;
}
