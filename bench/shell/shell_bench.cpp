// The desktop shell's start-up and bridge speed, with the test page in a real
// window (under Xvfb when there is no display):
// - process start to the page's first paint, beside a bare WebKitGTK window
//   painting a page of the same shape (target: at most 1.05 x the bare window);
// - invoke round trip of a small command, page to native and back (target:
//   median under 1 ms), for a command answered at once and one run as a task.
//
//   velmora_bench_shell [--quick]

#include "bench/machine_state.hpp"
#include "tests/platform/shell/probe_process.hpp"
#include "tests/support/temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> private_folders(const fs::path& root) {
  std::map<std::string, std::string> env;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
    fs::create_directories(root / name);
    env[name] = (root / name).string();
  }
  return env;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct PaintTimes {
  std::vector<double> from_fork, from_main;
};

// One start of `argv` to its "PAINT <ms since its main>" line.
void time_paint(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                PaintTimes& times) {
  const auto start = std::chrono::steady_clock::now();
  shell_test::ChildProcess child(argv, env);
  auto painted = child.wait_for("PAINT", 60s);
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  child.wait_exit(30s);
  if (!painted) return;
  times.from_fork.push_back(elapsed);
  times.from_main.push_back(std::atof(painted->c_str()));
}

void print_paint(const char* name, const PaintTimes& times) {
  const auto& t = times.from_fork;
  std::printf("first paint, %s: median %.1f ms from fork (min %.1f, max %.1f; %.1f ms from its main), %zu runs\n", name,
              median(t), t.empty() ? 0 : *std::min_element(t.begin(), t.end()),
              t.empty() ? 0 : *std::max_element(t.begin(), t.end()), median(times.from_main), t.size());
}

// The two programs take turns, so a busy spell of the machine hits both.
void first_paint(const std::map<std::string, std::string>& env, int runs) {
  PaintTimes ours, bare;
  for (int i = 0; i < runs; ++i) {
    time_paint({VELMORA_PROBE, "--exit-on-paint"}, env, ours);
    time_paint({VELMORA_BARE_WINDOW}, env, bare);
  }
  print_paint("shell with the test page", ours);
  print_paint("bare WebKitGTK window (peer)", bare);
  if (ours.from_fork.empty() || bare.from_fork.empty()) return;
  const auto& o = ours.from_fork;
  const auto& b = bare.from_fork;
  std::printf("first paint: shell / bare window = %.3f (target <= 1.05)\n", median(o) / median(b));
  // Min to min is the ratio a busy spell of the machine disturbs least.
  std::printf("first paint, shell / bare window by order: min %.3f, median %.3f, max %.3f\n",
              *std::min_element(o.begin(), o.end()) / *std::min_element(b.begin(), b.end()), median(o) / median(b),
              *std::max_element(o.begin(), o.end()) / *std::max_element(b.begin(), b.end()));
}

void round_trips(const std::map<std::string, std::string>& env, int calls) {
  const std::string body = R"(
    const measure = async (name, n) => {
      // The page's clock ticks in whole milliseconds: time batches of calls.
      const batch = 20, times = [];
      for (let i = 0; i < 50; i++) await __VELMORA__.invoke(name, { i });
      for (let b = 0; b < n / batch; b++) {
        const t = performance.now();
        for (let i = 0; i < batch; i++) await __VELMORA__.invoke(name, { i, text: 'small' });
        times.push((performance.now() - t) / batch);
      }
      times.sort((a, b) => a - b);
      const k = times.length;
      return { median: times[Math.floor(k / 2)], p90: times[Math.floor(k * 0.9)], max: times[k - 1] };
    };
    return { atOnce: await measure('test_echo', )" +
                           std::to_string(calls) + R"(),
             task: await measure('test_task_echo', )" +
                           std::to_string(calls) + R"() };)";
  shell_test::ChildProcess probe({VELMORA_PROBE, "--eval", body}, env);
  auto result = probe.wait_for("RESULT", 120s);
  probe.wait_exit(30s);
  if (!result) {
    std::printf("round trip: no result\n");
    return;
  }
  const auto figures = nlohmann::json::parse(*result);
  for (const char* kind : {"atOnce", "task"}) {
    const auto& f = figures[kind];
    std::printf(
        "invoke round trip (%s, %d calls in batches of 20): median %.3f ms, p90 %.3f ms, slowest batch %.3f ms"
        " per call (target: median < 1 ms)\n",
        kind, calls, f.value("median", 0.0), f.value("p90", 0.0), f.value("max", 0.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("shell bench");
  if (std::getenv("DISPLAY") == nullptr) {
    // A real window needs a display: run again under a private X server.
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), argv[0]};
    if (quick) args.push_back(argv[1]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::printf("shell bench: no display and no xvfb-run; skipped\n");
    return 0;
  }
  const test_support::TempFolder root("shell-bench");
  const auto env = private_folders(root.path());
  first_paint(env, quick ? 3 : 10);
  round_trips(env, quick ? 500 : 5000);
  return 0;
}
