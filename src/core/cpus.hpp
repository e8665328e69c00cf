// The CPUs this process may run on.
#pragma once

namespace pdos {

// Its affinity mask, narrowed by the CPU quota of its control group and
// the groups above it (cgroup v2 cpu.max, or v1 cfs quota). At least 1.
int usable_cpus();

}  // namespace pdos
