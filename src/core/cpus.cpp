/*
 * Works out how many CPUs the process can use, and how many of those other threads leave free,
 * from the affinity mask, the cgroup files and /proc/loadavg. usable_cpus takes the smaller of
 * mask and quota; the one-argument cpus_left gathers the system's figures and hands them to the
 * other overload, which only does the arithmetic. A helper that gets no figure gives 0, which the
 * callers treat as unknown or unlimited.
 */
#include "core/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pdos {

namespace {

int quota_cpus(const std::string& quota, const std::string& period) {
  // "max" (cgroup v2) or -1 (cgroup v1) means there is no quota.
  try {
    // For "max" stoll throws, and the handler below turns that into 0.
    long long q = std::stoll(quota);
    long long per = std::stoll(period);
    if (q <= 0 || per <= 0) return 0;
    // Rounded up: a quota of 150000 with a period of 100000 gives 2.
    return static_cast<int>(std::max<long long>(1, (q + per - 1) / per));
  } catch (const std::exception&) {
    return 0;
  }
}

// The smallest CPU quota of the process's control group and its parents,
// 0 for none.
int cgroup_cpus() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  int best = 0;
  auto narrow = [&best](int n) {
    if (n > 0 && (best == 0 || n < best)) best = n;
  };
  while (std::getline(groups, line)) {
    std::size_t a = line.find(':');
    // A line reads id:controllers:path, and v2 has the form "0::/a/b".
    std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    // The added commas make the match whole-name, so "cpuset" or "cpuacct" alone does not count as
    // "cpu".
    bool v1 = !v2 && ("," + controllers + ",").find(",cpu,") != std::string::npos;
    if (!v2 && !v1) continue;
    std::vector<std::string> roots;
    if (v2)
      roots = {"/sys/fs/cgroup"};
    else
      roots = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/" + controllers};
    for (const std::string& root : roots) {
      // Climbs from the group to the root, as a parent's quota binds too: /a/b, then /a, then /,
      // which stands for the root directory itself.
      for (std::string at = path;;) {
        std::string dir = root + (at == "/" ? "" : at);
        std::string quota, period;
        if (v2) {
          std::ifstream max(dir + "/cpu.max");
          if (max >> quota >> period) narrow(quota_cpus(quota, period));
        } else {
          std::ifstream q(dir + "/cpu.cfs_quota_us");
          std::ifstream per(dir + "/cpu.cfs_period_us");
          if ((q >> quota) && (per >> period)) narrow(quota_cpus(quota, period));
        }
        std::size_t cut = at.rfind('/');
        if (at.empty() || at == "/" || cut == std::string::npos) break;
        at = cut == 0 ? "/" : at.substr(0, cut);
      }
    }
  }
  return best;
}

// The CPUs of the process's affinity mask, 0 when it cannot be had.
int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int cpus_left(int usable, int online, int affinity, int runnable) {
  if (runnable <= 0 || online <= 0 || affinity < online) return usable;
  // The caller is itself runnable, hence the 1 taken off: 8 online and 3 runnable leave 6. The
  // clamp needs usable to be at least 1.
  return std::clamp(online - (runnable - 1), 1, usable);
}

int cpus_left(int usable) {
  const int affinity = affinity_cpus();
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // The fourth field of loadavg: runnable threads / all threads.
  std::ifstream load("/proc/loadavg");
  std::string word;
  int runnable = 0;
  for (int k = 0; k < 4 && load >> word; ++k) {
    // The field looks like "3/512"; from_chars stops at the slash and gives 3.
    if (k == 3) std::from_chars(word.data(), word.data() + word.size(), runnable);
  }
  return cpus_left(usable, static_cast<int>(online), affinity, runnable);
}

int usable_cpus() {
  int n = affinity_cpus();
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  int quota = cgroup_cpus();
  if (quota > 0) n = std::min(n, quota);
  return std::max(n, 1);
}

}  // namespace pdos
