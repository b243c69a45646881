// The system-audio capture path under a real-time 48 kHz source (the WAV-file
// source of the hardware layer, 10 ms buffers): CPU time per second of
// recording (target under 1% of one core), and the time from
// stop_dual_recording to its answer, finalisation included (target 200 ms).

#include "bench/machine_state.hpp"
#include "common/wav_writer.hpp"
#include "platform/audio/system_audio_source.hpp"
#include "src/lib/command_table.hpp"
#include "src/recording/recorder_state.hpp"
#include "tests/support/temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the whole process across all its threads, so the recorder's worker threads are
// counted too.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs one command and blocks until its callback fills the promise, returning the result text or
// the error prefixed with "error: ".
std::string call(commands::AppHandle& app, const std::string& name, const nlohmann::json& args) {
  std::promise<std::string> answer;
  commands::Invocation invocation{name, args, [&](commands::CommandResult result) {
                                    answer.set_value(result.ok() ? result.value().text : "error: " + result.error());
                                  }};
  velmora_lib::dispatch_command(invocation, app);
  return answer.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("capture bench");
  const double seconds = quick ? 3.0 : 10.0;
  const int stops = quick ? 5 : 20;
  const test_support::TempFolder dir("capture-bench");

  // A minute of a 440 Hz tone, delivered in real time.
  const std::string source = (dir / "source.wav").string();
  {
    // 60 s x 48000 samples of a sine at amplitude 0.5, written once as the capture source.
    std::vector<float> tone(48000 * 60);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
    auto writer = common::wav::FloatWavWriter::create(source);
    if (!writer || !writer->write_samples(tone) || !writer->finalize()) return 1;
  }
  platform::audio::SourceConfig config;
  config.kind = platform::audio::SourceConfig::Kind::wav_file;
  config.wav_path = source;
  // Paced delivery makes the WAV source feed samples at the real-time rate rather than as fast as
  // the file can be read.
  config.paced = true;
  platform::audio::set_system_audio_source(config);

  common::TaskRuntime runtime(2, 2);
  commands::AppHandle app(runtime);
  app.manage(std::make_shared<velmora_lib::recording::RecorderState>());
  const nlohmann::json paths = {{"micFilepath", (dir / "mic.wav").string()},
                                {"sysFilepath", (dir / "sys.wav").string()}};

  // Progress lines of the recorder would drown the figures.
  std::ostringstream quiet;
  // Only std::cout is silenced; std::cerr and printf still reach the terminal, and the buffer is
  // restored before the figures print.
  auto* saved = std::cout.rdbuf(quiet.rdbuf());

  call(app, "start_dual_recording", paths);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past start-up
  // The CPU/wall ratio covers only the steady part of one long recording; e.g. 0.05 s of CPU in 10
  // s of wall prints 0.5 %.
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  // Ends the long recording so each timed stop below follows a start of its own.
  call(app, "stop_dual_recording", paths);

  std::vector<double> latencies;
  for (int i = 0; i < stops; ++i) {
    call(app, "start_dual_recording", paths);
    // Each recording runs 250 ms before its stop, and only the stop call itself is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto before = Clock::now();
    const std::string answer = call(app, "stop_dual_recording", paths);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    // Prefix test: an answer beginning with "error" is reported, but its latency still counts.
    if (answer.rfind("error", 0) == 0) std::cerr << answer << "\n";
  }
  std::cout.rdbuf(saved);
  // Sorted so index size/2 is the median (with 20 stops, index 10, the upper of the two middle
  // values) and back() is the maximum; stops is never zero, so the vector is never empty.
  std::sort(latencies.begin(), latencies.end());

  std::printf("system-audio capture, 48 kHz mono, 10 ms buffers, real-time WAV source:\n");
  std::printf("  CPU while recording:        %8.3f %% of one core (target < 1%%)\n", 100.0 * cpu / wall);
  std::printf("  stop_dual_recording answer: median %6.1f ms, max %6.1f ms over %d stops (target 200 ms)\n",
              latencies[latencies.size() / 2], latencies.back(), stops);

  runtime.shutdown();
  return 0;
}
