#pragma once
// How many ONNX Runtime workers a model gets, and whether they spin between
// operators. Spinning roughly doubles decode speed on an idle machine (the gaps
// between a small model's many short operators are shorter than a wake-up), but a
// spinning worker whose core a neighbour holds stalls every run on it: so the
// workers are as many as the cores of this process's set that are actually idle
// (at most four), and they spin only when a core more was idle, or all of them. A configured
// thread count or spinning flag is taken as it stands.

#include <optional>
#include <string_view>
#include <vector>

namespace llm_engine::onnx {

inline constexpr int kMaxThreads = 4;

struct ThreadPlan {
  int threads = 1;
  bool spinning = false;
};

// The idle and total time of each core, as /proc/stat counts them (by core number).
struct CpuTimes {
  std::vector<unsigned long long> idle, total;
};

// Reads the "cpuN" lines of /proc/stat's text; lines that do not parse are skipped.
CpuTimes parse_cpu_times(std::string_view proc_stat);

// The idle share of the cores in `cores` between two readings, summed (3.5: three and
// a half cores' worth); a core without time between them counts as idle.
double idle_cores(const CpuTimes& before, const CpuTimes& after, const std::vector<int>& cores);

ThreadPlan plan_threads(double idle, int usable_cores, std::optional<int> threads, std::optional<bool> spinning);

// The plan for this process now: its affinity set, the idle share of those cores over
// a short look at /proc/stat (all of them idle when that cannot be read).
ThreadPlan plan_threads_now(std::optional<int> threads, std::optional<bool> spinning);

}  // namespace llm_engine::onnx
