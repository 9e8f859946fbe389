/*
 * Works out how many threads may run at once by taking the CPU count from the affinity mask and
 * lowering it to the tightest control group quota. The process's group list is parsed line by
 * line, and each matching path is walked up to its mount root with a v2 or v1 reader. Throughout,
 * 0 means "no limit found", so unreadable files and missing directories drop out instead of
 * winning the minimum.
 */
#include "parallel/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mvprob {

namespace {

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// CPUs of quota / period, rounded up; 0 for no limit or unreadable values.
int cpus_of(double quota, double period) {
    // The negated comparisons also reject NaN, and a v1 quota of -1 ends here as no limit.
    if (!(quota > 0.0) || !(period > 0.0)) return 0;
    const double cpus = std::ceil(quota / period);
    // Keeps the cast below within the range of int. For example, 150000 / 100000 gives 1.5, which
    // becomes 2.
    if (!(cpus < 1e6)) return 0;
    return std::max(1, static_cast<int>(cpus));
}

// cgroup v2: "max 100000" or "150000 100000".
int v2_limit(const std::string& dir) {
    std::string text;
    if (!read_file(dir + "/cpu.max", text)) return 0;
    std::istringstream in(text);
    std::string quota;
    double period = 0.0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    try {
        return cpus_of(std::stod(quota), period);
    } catch (...) {
        return 0;
    }
}

// cgroup v1: cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us.
int v1_limit(const std::string& dir) {
    std::string quota_text, period_text;
    if (!read_file(dir + "/cpu.cfs_quota_us", quota_text) ||
        !read_file(dir + "/cpu.cfs_period_us", period_text)) {
        return 0;
    }
    // std::stod throws on empty or non-numeric text, which then counts as no limit; it ignores the
    // trailing newline.
    try {
        return cpus_of(std::stod(quota_text), std::stod(period_text));
    } catch (...) {
        return 0;
    }
}

// The smallest limit on dir and its ancestors below root (the root itself
// included: inside a container the group's own files are at the mount's
// root while /proc/self/cgroup says "/").
template <class Limit>
int walk_up(const std::string& root, std::string path, Limit limit) {
    int best = 0;
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // For "/a/b" the directories read are root/a/b, root/a and finally root itself.
        const int here = limit(path == "/" || path.empty() ? root : root + path);
        if (here > 0 && (best == 0 || here < best)) best = here;
        // Tested after the read, so that the root's own limit is counted before the walk ends.
        if (path.empty() || path == "/") return best;
        const std::size_t cut = path.rfind('/');
        path = cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
    }
}

bool lists_cpu(const std::string& controllers) {
    std::istringstream in(controllers);
    std::string c;
    while (std::getline(in, c, ',')) {
        // Compares whole names, so "cpuset" or "cpuacct" alone does not match.
        if (c == "cpu") return true;
    }
    return false;
}

}  // namespace

int cgroup_cpu_limit(const ProcessorSources& sources) {
    std::string text;
    if (sources.self_cgroup == nullptr || sources.cgroup_root == nullptr ||
        !read_file(sources.self_cgroup, text)) {
        return 0;
    }
    const std::string root = sources.cgroup_root;
    int best = 0;
    auto take = [&best](int limit) {
        if (limit > 0 && (best == 0 || limit < best)) best = limit;
    };
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy-id:controllers:path"
        const std::size_t a = line.find(':');
        if (a == std::string::npos) continue;
        const std::size_t b = line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a);
        const std::string controllers = line.substr(a + 1, b - a - 1);
        // Takes everything after the second colon, so a path that itself contains colons stays
        // whole.
        const std::string path = line.substr(b + 1);
        if (id == "0" && controllers.empty()) {
            take(walk_up(root, path, v2_limit));
            // A hybrid layout mounts the v2 hierarchy at root/unified.
            take(walk_up(root + "/unified", path, v2_limit));
        } else if (lists_cpu(controllers)) {
            take(walk_up(root + "/" + controllers, path, v1_limit));
            // A joint entry such as "cpu,cpuacct" is looked up under its full name first, then
            // under plain "cpu".
            if (controllers != "cpu") take(walk_up(root + "/cpu", path, v1_limit));
        }
    }
    return best;
}

int count_processors(const ProcessorSources& sources) {
    int cpus = sources.affinity;
    if (cpus <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    }
    // Reached when the affinity call fails; hardware_concurrency may itself return 0, hence the
    // final fallback to 1.
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (cpus <= 0) cpus = 1;
    const int quota = cgroup_cpu_limit(sources);
    // Guarded because a quota of 0 means none and would otherwise pull the count down to 0.
    if (quota > 0) cpus = std::min(cpus, quota);
    return cpus;
}

int usable_processors() {
    static const int count = count_processors(ProcessorSources{});
    return count;
}

}  // namespace mvprob
