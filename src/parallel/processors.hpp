// The processors this process may keep busy: the CPUs of its affinity mask,
// limited by the CPU bandwidth quota of its control group (cgroup v2
// cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us) on this and every
// enclosing group. Every choice of a thread count in the library starts here.
#pragma once

namespace mvprob {

// Where the counts are read from (a test points them at a fake tree).
struct ProcessorSources {
    // The process's control groups, as /proc/self/cgroup lists them.
    const char* self_cgroup = "/proc/self/cgroup";
    // Where the cgroup hierarchies are mounted: v2 directly, v1 controllers
    // in subdirectories ("cpu", "cpu,cpuacct").
    const char* cgroup_root = "/sys/fs/cgroup";
    // The CPUs of the affinity mask; 0: ask the system (sched_getaffinity).
    int affinity = 0;
};

// The quota of CPUs of the process's control groups, rounded up (a quota of
// 1.5 CPUs keeps 2 threads partly busy, each at three quarters), at least 1;
// 0 where no group sets one (or nothing can be read).
int cgroup_cpu_limit(const ProcessorSources& sources);

// min(affinity CPUs, cgroup quota), at least 1.
int count_processors(const ProcessorSources& sources);

// count_processors of the real process, read once (later changes of the
// mask or the quota are not seen): asking costs tens of microseconds.
int usable_processors();

}  // namespace mvprob
