// append_audio_data calls per second through the command table, with one page
// buffer of 8,192 byte values per call, on a runtime of one worker thread.
// Prints two figures: arguments already parsed, and parsed from JSON text as
// the page's bridge delivers them.

#include "bench/machine_state.hpp"
#include "src/lib/command_table.hpp"
#include "src/recording/recorder_state.hpp"
#include "tests/support/temp_folder.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Dispatches `calls` append_audio_data invocations back to back and returns their rate, timed up
// to the last answer rather than the last dispatch. With parse_each, the JSON text is parsed again
// for each call inside the timed loop; otherwise each call gets a copy of one value parsed before
// the clock starts. The callbacks capture locals by reference, which stays valid because the
// function waits for every answer before returning.
double calls_per_second(commands::AppHandle& app, const std::string& path, const std::string& args_text, int calls,
                        bool parse_each) {
  const nlohmann::json parsed = nlohmann::json::parse(args_text);
  std::promise<void> all_done;
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    commands::Invocation invocation{"append_audio_data", parse_each ? nlohmann::json::parse(args_text) : parsed,
                                    [&, calls](commands::CommandResult result) {
                                      if (!result) failed.fetch_add(1);
                                      // fetch_add returns the count before this answer, so only
                                      // the final answer sets the promise, and it does so once.
                                      if (answered.fetch_add(1) + 1 == calls) all_done.set_value();
                                    }};
    velmora_lib::dispatch_command(invocation, app);
  }
  all_done.get_future().wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Failed calls still count toward the returned rate.
  if (failed.load() != 0) std::fprintf(stderr, "%d appends to %s failed\n", failed.load(), path.c_str());
  return calls / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("append bench");
  const int calls = quick ? 500 : 5000;
  const test_support::TempFolder dir("recording-bench");
  const std::string path = (dir / "mic.wav").string();

  common::TaskRuntime runtime(1, 1);
  commands::AppHandle app(runtime);
  auto state = std::make_shared<velmora_lib::recording::RecorderState>();
  app.manage(state);

  nlohmann::json args = {{"filepath", path}, {"audioData", nlohmann::json::array()}};
  // Byte values cycle through 0 to 255; for example, i = 37 gives 259 & 0xFF = 3.
  for (int i = 0; i < 8192; ++i) args["audioData"].push_back((i * 7) & 0xFF);
  const std::string args_text = args.dump();

  // Appends start only after initialize_audio_file has answered; its result is not checked.
  std::promise<void> opened;
  commands::Invocation init{
      "initialize_audio_file", {{"filepath", path}}, [&](commands::CommandResult) { opened.set_value(); }};
  velmora_lib::dispatch_command(init, app);
  opened.get_future().wait();

  const double parsed = calls_per_second(app, path, args_text, calls, false);
  const double from_text = calls_per_second(app, path, args_text, calls, true);
  std::printf("append_audio_data, 8192 integers per call, 1 worker thread (target 500/s):\n");
  std::printf("  arguments parsed:          %10.0f calls/s\n", parsed);
  std::printf("  including JSON text parse: %10.0f calls/s\n", from_text);

  // Shutdown comes after both measurements, when every dispatched call has answered.
  runtime.shutdown();
  return 0;
}
