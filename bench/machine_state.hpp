#pragma once
// What every bench's figures stand on: the machine's load and the cores the bench may
// run on, printed first; and the CPU time that one-core figures are given in, since on
// a shared machine the wall time counts other programs' turns too.

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

// CPU time of the whole process (every thread).
inline double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The cores this process may run on, as a list such as "0-3,6" (sched_getaffinity).
inline std::string allowed_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
    if (last > cpu) list += '-' + std::to_string(last);
    cpu = last;
  }
  return list;
}

// One line: the load averages (1, 5, 15 minutes), the cores online and those allowed.
inline void print_machine_state(const char* bench_name) {
  std::ifstream loadavg("/proc/loadavg");
  double one = -1, five = -1, fifteen = -1;
  loadavg >> one >> five >> fifteen;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("%s: load average %.2f %.2f %.2f, %ld cores online, running on %d: %s\n", bench_name, one, five,
              fifteen, ::sysconf(_SC_NPROCESSORS_ONLN), allowed, allowed_cores().c_str());
  std::fflush(stdout);
}

}  // namespace bench
