// The worker count and spinning from the cores a process finds idle: a busy
// machine gets workers that sleep, an idle one workers that spin, and a
// configured value is kept.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "llm/engine/thread_plan.hpp"

namespace llm_engine::onnx {
namespace {

// The "before" snapshot mixes the aggregate "cpu" line, cores 0, 1 and 3 (no core 2), an
// unreadable "cpu9" and an "intr" line that the parser must skip.
TEST(ThreadPlan, ReadsEachCoresIdleShareFromProcStat) {
  const std::string before =
      "cpu  40 0 40 120 0 0 0 0 0 0\n"
      "cpu0 10 0 10 80 0 0 0 0 0 0\n"
      "cpu1 10 0 10 80 0 0 0 0 0 0\n"
      "cpu3 10 0 10 80 0 0 0 0 0 0\n"
      "cpu9 broken\n"
      "intr 5 6 7\n";
  const std::string after =
      "cpu0 110 0 10 80 0 0 0 0 0 0\n"  // all 100 ticks busy
      "cpu1 10 0 10 170 10 0 0 0 0 0\n"  // idle and iowait: idle
      "cpu3 35 0 35 130 0 0 0 0 0 0\n";  // half idle
  const CpuTimes first = parse_cpu_times(before), second = parse_cpu_times(after);
  // Four slots because core 3 is the highest readable index; the missing core 2 still takes a
  // slot.
  ASSERT_EQ(first.total.size(), 4u);
  // Core 3's total is 10 + 10 + 80 = 100 ticks.
  EXPECT_EQ(first.total[3], 100u);
  // Core 0 went from 100 to 200 ticks, all 100 of them user time, so it is 0.0 idle.
  EXPECT_DOUBLE_EQ(idle_cores(first, second, {0}), 0.0);
  // Core 1 gained 90 idle and 10 iowait ticks out of 100, and both count as idle: 1.0.
  EXPECT_DOUBLE_EQ(idle_cores(first, second, {1}), 1.0);
  // Core 3 gained 25 user, 25 system and 50 idle ticks, so it is 0.5 idle; 0 + 1 + 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(idle_cores(first, second, {0, 1, 3}), 1.5);
  // Cores 2 and 7 have no readings in either snapshot, so each counts as a whole idle core: 2.0.
  EXPECT_DOUBLE_EQ(idle_cores(first, second, {2, 7}), 2.0) << "a core without readings counts as idle";
  // With the snapshots swapped every delta is negative, and the core counts as idle.
  EXPECT_DOUBLE_EQ(idle_cores(second, first, {0}), 1.0) << "counters that went back count as idle";
}

struct PlanCase {
  const char* name;
  double idle;
  int usable;
  std::optional<int> threads;
  std::optional<bool> spinning;
  int expected_threads;
  bool expected_spinning;
};

class ThreadPlanChoice : public ::testing::TestWithParam<PlanCase> {};

// Passes the idle core count, the usable cores and any configured threads or spinning to
// plan_threads.
TEST_P(ThreadPlanChoice, FollowsTheIdleCores) {
  const PlanCase& c = GetParam();
  const ThreadPlan plan = plan_threads(c.idle, c.usable, c.threads, c.spinning);
  EXPECT_EQ(plan.threads, c.expected_threads);
  EXPECT_EQ(plan.spinning, c.expected_spinning);
}

// In these rows the threads never exceed 4 or the usable cores unless configured, and a configured
// value always comes back unchanged while the other setting is still chosen.
INSTANTIATE_TEST_SUITE_P(
    Machines, ThreadPlanChoice,
    ::testing::Values(PlanCase{"idle_four_cores", 3.9, 4, {}, {}, 4, true},
                      PlanCase{"idle_many_cores", 15.0, 16, {}, {}, 4, true},
                      PlanCase{"five_of_eight_idle", 5.0, 8, {}, {}, 4, true},
                      PlanCase{"three_of_four_idle", 3.0, 4, {}, {}, 4, false},
                      PlanCase{"two_and_a_half_of_eight_idle", 2.5, 8, {}, {}, 4, false},
                      PlanCase{"all_busy", 0.1, 4, {}, {}, 4, false},
                      PlanCase{"two_cores_idle", 1.8, 2, {}, {}, 2, true},
                      PlanCase{"one_core", 1.0, 1, {}, {}, 1, false},
                      PlanCase{"configured_threads_on_a_busy_machine", 0.0, 4, 4, {}, 4, false},
                      PlanCase{"configured_threads_on_an_idle_machine", 8.0, 8, 2, {}, 2, true},
                      PlanCase{"configured_spinning", 0.0, 4, {}, true, 4, true},
                      PlanCase{"configured_both", 4.0, 4, 3, false, 3, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace llm_engine::onnx
