// The CPUs this process may run on.
#pragma once

namespace pdos {

// Its affinity mask, narrowed by the CPU quota of its control group and
// the groups above it (cgroup v2 cpu.max, or v1 cfs quota). At least 1.
int usable_cpus();

// Of `usable` CPUs, those that the other threads of the system leave: when
// the process may run on every online CPU, the system's count of runnable
// threads (with the caller's own) tells how many CPUs are taken, and the
// rest is what a process may add threads for; at least 1. With a
// narrower affinity mask (a job's own CPUs, as a batch system gives them)
// the count is of the whole machine and tells nothing of them: then all
// `usable` are left.
int cpus_left(int usable);

// The same, from the figures: the online CPUs, the CPUs of the affinity
// mask, and the runnable threads (with the caller, 0 when unknown).
int cpus_left(int usable, int online, int affinity, int runnable);

}  // namespace pdos
