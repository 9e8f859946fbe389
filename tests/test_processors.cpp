// The processor count: affinity mask and control-group CPU quota, read from
// a fake tree laid out as the kernel lays out /proc/self/cgroup and
// /sys/fs/cgroup.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mvprob.hpp"
#include "mvprob_api.h"
#include "parallel/processors.hpp"

namespace fs = std::filesystem;
using mvprob::ProcessorSources;

namespace {

class FakeTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("mvprob_cgroup_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "sys");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    int limit(const std::string& self) {
        write("self_cgroup", self);
        self_ = (root_ / "self_cgroup").string();
        sys_ = (root_ / "sys").string();
        return mvprob::cgroup_cpu_limit(sources(0));
    }
    ProcessorSources sources(int affinity) const {
        ProcessorSources s;
        s.self_cgroup = self_.c_str();
        s.cgroup_root = sys_.c_str();
        s.affinity = affinity;
        return s;
    }

    fs::path root_;
    std::string self_, sys_;
};

TEST_F(FakeTree, Version2QuotaRoundsUpAndTheTightestAncestorWins) {
    // 2.5 CPUs on the group itself, 4 on its parent, none above.
    write("sys/cpu.max", "max 100000\n");
    write("sys/app/cpu.max", "400000 100000\n");
    write("sys/app/job/cpu.max", "250000 100000\n");
    EXPECT_EQ(limit("0::/app/job\n"), 3);
    EXPECT_EQ(mvprob::count_processors(sources(15)), 3);
    EXPECT_EQ(mvprob::count_processors(sources(2)), 2);  // taskset -c 0,1 under the quota

    // A parent tighter than the group; a fraction of a CPU still gives 1.
    write("sys/app/cpu.max", "50000 100000\n");
    EXPECT_EQ(limit("0::/app/job\n"), 1);
}

TEST_F(FakeTree, Version2WithoutQuotaOrFilesIsNoLimit) {
    write("sys/app/cpu.max", "max 100000\n");
    EXPECT_EQ(limit("0::/app\n"), 0);
    EXPECT_EQ(mvprob::count_processors(sources(7)), 7);
    EXPECT_EQ(limit("0::/elsewhere\n"), 0);  // no cpu.max anywhere on the path
    write("sys/app/cpu.max", "garbage\n");
    EXPECT_EQ(limit("0::/app\n"), 0);
}

TEST_F(FakeTree, ContainerSeesItsOwnGroupAtTheMountRoot) {
    // With a cgroup namespace the process is at "/" and its group's files
    // are those of the mount's root.
    write("sys/cpu.max", "200000 100000\n");
    EXPECT_EQ(limit("0::/\n"), 2);
}

TEST_F(FakeTree, Version1QuotaOfTheCpuController) {
    write("sys/cpu,cpuacct/grp/cpu.cfs_quota_us", "300000\n");
    write("sys/cpu,cpuacct/grp/cpu.cfs_period_us", "100000\n");
    write("sys/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write("sys/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(limit("12:memory:/grp\n4:cpu,cpuacct:/grp\n0::/\n"), 3);
    // Unlimited (-1) is no limit; other controllers are not read.
    write("sys/cpu,cpuacct/grp/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(limit("4:cpu,cpuacct:/grp\n"), 0);
    write("sys/memory/grp/cpu.cfs_quota_us", "100000\n");
    write("sys/memory/grp/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(limit("12:memory:/grp\n"), 0);
    // The v1 controller mounted alone as "cpu".
    write("sys/cpu/grp2/cpu.cfs_quota_us", "100000\n");
    write("sys/cpu/grp2/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(limit("3:cpu:/grp2\n"), 1);
}

TEST_F(FakeTree, UnreadableSourcesGiveTheAffinityCount) {
    ProcessorSources s;
    s.self_cgroup = "/nonexistent/mvprob/cgroup";
    s.affinity = 5;
    EXPECT_EQ(mvprob::cgroup_cpu_limit(s), 0);
    EXPECT_EQ(mvprob::count_processors(s), 5);
}

TEST(Processors, RealProcessHonoursItsAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int mask = CPU_COUNT(&set);
    const int count = mvprob::processor_count();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, mask);
    EXPECT_EQ(count, mvprob_processor_count());
    EXPECT_EQ(count, mvprob::count_processors(ProcessorSources{}));
}

}  // namespace
