// A dual recording that runs until it is killed, for the crash tests: records
// to the microphone and system-audio paths given, and for every byte read on
// standard input appends one buffer of 480 samples of 0.5 to the microphone
// file, then writes the number of samples acknowledged so far as a line on
// descriptor 3 (the first line, 0, once the recording has started); the
// progress lines keep standard output.
// The system audio comes from VELMORA_SYSTEM_AUDIO_WAV.

#include "src/recording/dual_recording.hpp"
#include "src/recording/microphone_recording.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

constexpr int kAcknowledgements = 3;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: recording_crash_host MIC_PATH SYS_PATH\n");
    return 2;
  }
  velmora_lib::recording::RecorderState state;
  if (auto started = velmora_lib::recording::start_dual_recording(state, argv[1], argv[2]); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::vector<float> buffer(480, 0.5f);
  std::vector<unsigned char> bytes(buffer.size() * 4);
  std::memcpy(bytes.data(), buffer.data(), bytes.size());
  unsigned long long acknowledged = 0;
  ::dprintf(kAcknowledgements, "%llu\n", acknowledged);  // started
  char go = 0;
  while (::read(STDIN_FILENO, &go, 1) == 1) {
    if (auto appended = velmora_lib::recording::append_audio_data(state, argv[1], bytes); !appended) {
      std::fprintf(stderr, "%s\n", appended.error().c_str());
      return 1;
    }
    acknowledged += buffer.size();
    ::dprintf(kAcknowledgements, "%llu\n", acknowledged);
  }
  return 0;
}
