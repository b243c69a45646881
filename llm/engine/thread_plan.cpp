/*
 * Decides how many workers to run and whether they spin, by reading /proc/stat twice, kLook apart,
 * for the cores in this process's affinity set. parse_cpu_times turns each reading into per-core
 * idle and total tick counts, and idle_cores sums each core's idle share between the two readings.
 * plan_threads turns that sum and the core count into a ThreadPlan. plan_threads_now ties these
 * together and skips the sampling when the configuration already settles the answer.
 */
#include "llm/engine/thread_plan.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace llm_engine::onnx {
namespace {

// Long enough for the kernel's tick to count a few times on every core.
constexpr auto kLook = std::chrono::milliseconds(60);
// A core this nearly idle counts as idle: the look is short and the kernel's counts coarse.
constexpr double kRoundUp = 0.25;

// Skips leading spaces, parses one decimal number and moves `rest` past it; returns false when no
// digits follow.
bool read_number(std::string_view& rest, unsigned long long& out) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
  if (error != std::errc{} || end == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

// An unreadable /proc/stat gives empty text and so empty CpuTimes, which idle_cores counts as
// every core idle.
CpuTimes read_cpu_times() {
  std::ifstream in("/proc/stat");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_cpu_times(text.view());
}

std::vector<int> affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  // Pid 0 means the calling thread; if the call fails, the empty list leads plan_threads_now to
  // plan for one usable core.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  return cores;
}

}  // namespace

CpuTimes parse_cpu_times(std::string_view proc_stat) {
  CpuTimes times;
  while (!proc_stat.empty()) {
    const std::size_t end = std::min(proc_stat.find('\n'), proc_stat.size());
    std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
    // The aggregate "cpu " line is skipped because its fourth character is not a digit, so only
    // per-core "cpuN" lines are read.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    unsigned long long core = 0;
    if (!read_number(line, core) || core >= CPU_SETSIZE) continue;
    // user nice system idle iowait irq softirq steal: idle and iowait are idle time.
    unsigned long long fields[8] = {};
    bool whole = true;
    for (auto& field : fields) whole = whole && read_number(line, field);
    if (!whole) continue;
    // Cores may be listed sparsely, so the vectors grow to the highest core number seen; indices
    // never listed stay 0.
    if (times.idle.size() <= core) {
      times.idle.resize(core + 1);
      times.total.resize(core + 1);
    }
    times.idle[core] = fields[3] + fields[4];
    times.total[core] = 0;
    for (const auto field : fields) times.total[core] += field;
  }
  return times;
}

double idle_cores(const CpuTimes& before, const CpuTimes& after, const std::vector<int>& cores) {
  double idle = 0;
  for (const int core : cores) {
    const auto at = static_cast<std::size_t>(core);
    // A core that is missing from either reading, gained no ticks, or whose idle count went down
    // counts as fully idle.
    if (at >= before.total.size() || at >= after.total.size() || after.total[at] <= before.total[at] ||
        after.idle[at] < before.idle[at]) {
      idle += 1.0;
      continue;
    }
    const double total = static_cast<double>(after.total[at] - before.total[at]);
    // For example, 30 idle ticks out of 40 add 0.75; the min keeps coarse kernel counts from
    // crediting more than one core.
    idle += std::min(1.0, static_cast<double>(after.idle[at] - before.idle[at]) / total);
  }
  return idle;
}

ThreadPlan plan_threads(double idle, int usable_cores, std::optional<int> threads, std::optional<bool> spinning) {
  const int most = std::clamp(usable_cores, 1, kMaxThreads);
  ThreadPlan plan;
  plan.threads = threads.value_or(most);
  // Spinning needs more than one thread and an idle sum within kRoundUp of the thread count: with
  // 4 threads, 3.8 idle cores spin (3.8 + 0.25 = 4.05, at least 4) and 3.7 do not (3.95).
  plan.spinning = spinning.value_or(plan.threads > 1 && idle + kRoundUp >= plan.threads);
  return plan;
}

ThreadPlan plan_threads_now(std::optional<int> threads, std::optional<bool> spinning) {
  const std::vector<int> cores = affinity_cores();
  const int usable = std::max(1, static_cast<int>(cores.size()));
  // One thread has no workers to spin.
  if ((threads && spinning) || threads == 1) return plan_threads(usable, usable, threads, spinning.value_or(false));
  const CpuTimes before = read_cpu_times();
  std::this_thread::sleep_for(kLook);
  return plan_threads(idle_cores(before, read_cpu_times(), cores), usable, threads, spinning);
}

}  // namespace llm_engine::onnx
