/*
 * Checks the CPU counting against made-up machines: CPU lists as text, fake /sys trees in a
 * temporary directory and hand-built Windows core records. Because the tested functions take a
 * root path or a byte span, the Linux and Windows rules can be tested without the hardware they
 * describe. Only the last test asks the real machine, and so it checks bounds instead of exact
 * numbers.
 */
#include "zl58_plugin/workers/cores.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "base/temp_dir.h"

namespace zl58_plugin::workers::cores {
namespace {

// Half-open, so range(8, 16) gives 8 to 15; `end` must not be below `first`, or the unsigned size
// wraps.
std::vector<unsigned> range(unsigned first, unsigned end) {
  std::vector<unsigned> cpus(end - first);
  std::iota(cpus.begin(), cpus.end(), first);
  return cpus;
}

TEST(Cores, ListParsesPiecesAndRangesInOrder) {
  struct Case {
    std::string_view text;
    std::vector<unsigned> cpus;
  };
  // A bad piece drops out without spoiling its neighbours: of "x,4,-3,2-,1-x,7-8-9" only the 4
  // survives. The last case ends at the largest unsigned value, where a careless loop would never
  // stop.
  const Case cases[] = {
      {"0-3, 8,10-11", {0, 1, 2, 3, 8, 10, 11}},
      {" 0-2,,5 \n", {0, 1, 2, 5}},
      {"3-1", {}},
      {"5-5", {5}},
      {"9,2", {9, 2}},
      {" 4 - 6 ", {4, 5, 6}},
      {"+1-+2", {1, 2}},
      {"x,4,-3,2-,1-x,7-8-9", {4}},
      {"", {}},
      {"4294967294-4294967295", {4294967294u, 4294967295u}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.text), c.cpus) << '"' << c.text << '"';
}

// A fake /sys: per CPU its core list, sibling list and capacity, plus the
// performance-core list of Intel hybrid processors.
struct Sysfs {
  // A CPU missing from a map gets no such file, which is how the cases below stage unreadable
  // topology or capacity.
  std::map<unsigned, std::string> core_cpus = {};
  std::map<unsigned, std::string> siblings = {};
  std::map<unsigned, std::string> capacity = {};
  std::optional<std::string> performance = {};

  void write(const base::TempDir& root) const {
    const auto cpu = [](unsigned k) { return "sys/devices/system/cpu/cpu" + std::to_string(k); };
    for (const auto& [k, text] : core_cpus) root.write(cpu(k) + "/topology/core_cpus_list", text);
    for (const auto& [k, text] : siblings) root.write(cpu(k) + "/topology/thread_siblings_list", text);
    for (const auto& [k, text] : capacity) root.write(cpu(k) + "/cpu_capacity", text);
    if (performance) root.write("sys/devices/cpu_core/cpus", *performance);
  }
};

// CPUs 0..n-1 in sibling pairs (0,1), (2,3), ... written as core lists.
std::map<unsigned, std::string> pairs(unsigned n) {
  std::map<unsigned, std::string> lists;
  // Clearing and setting the lowest bit gives the two ends of the pair: 5 becomes "4-5", and so
  // does 4.
  for (unsigned k = 0; k < n; ++k) lists[k] = std::to_string(k & ~1u) + "-" + std::to_string(k | 1u) + "\n";
  return lists;
}

std::map<unsigned, std::string> same(unsigned n, std::string text) {
  std::map<unsigned, std::string> values;
  for (unsigned k = 0; k < n; ++k) values[k] = text;
  return values;
}

TEST(Cores, FastCoresFollowTheMachinesKind) {
  // CPUs 0-7 are the performance CPUs and sit in four pairs, hence 4 fast cores in the plain case.
  Sysfs hybrid{.core_cpus = pairs(16), .performance = "0-7\n"};
  Sysfs hybrid_siblings_only{.siblings = pairs(16), .performance = "0-7"};
  Sysfs hybrid_no_topology{.performance = "0-7"};
  Sysfs big_little{.core_cpus = {}, .capacity = same(8, "1024\n")};
  // Lowers CPUs 0-3 below the 1024 that same() gave them all, which leaves 4-7 as the fastest.
  for (unsigned k = 0; k < 4; ++k) big_little.capacity[k] = "446\n";
  // Each CPU is listed alone and so counts as its own core.
  for (unsigned k = 0; k < 8; ++k) big_little.core_cpus[k] = std::to_string(k);
  Sysfs big_little_one_missing = big_little;
  big_little_one_missing.capacity.erase(2);
  Sysfs big_little_garbled = big_little;
  big_little_garbled.capacity[3] = "fast";
  Sysfs alike_capacities{.core_cpus = pairs(8), .capacity = same(8, "1024")};

  struct Case {
    std::string_view name;
    Sysfs sysfs;
    unsigned all;
    std::optional<std::vector<unsigned>> allowed;
    unsigned fast;
  };
  // With {1, 2, 3, 9} allowed, 9 is not a performance CPU, 1 belongs to core 0, and 2 and 3 share
  // core 2, which makes 2. With 8-15 allowed no performance CPU is left and there are no capacity
  // files, so the counts are equal. With `all` at 3, the four fast cores are cut to 3.
  const Case cases[] = {
      {"one kind, no lists: logical CPUs", {.core_cpus = pairs(16)}, 16, range(0, 16), 16},
      {"affinity unreadable", hybrid, 16, std::nullopt, 16},
      {"hybrid: performance cores in sibling pairs", hybrid, 16, range(0, 16), 4},
      {"hybrid: sibling lists when core lists are missing", hybrid_siblings_only, 16, range(0, 16), 4},
      {"hybrid: only some performance CPUs allowed", hybrid, 16, std::vector<unsigned>{1, 2, 3, 9}, 2},
      {"hybrid: unreadable topology counts one core", hybrid_no_topology, 16, range(0, 16), 1},
      {"hybrid confined to efficiency CPUs: capacity rule", hybrid, 8, range(8, 16), 8},
      {"hybrid: a quota below the fast cores", hybrid, 3, range(0, 16), 3},
      {"big.LITTLE: the largest capacity", big_little, 8, range(0, 8), 4},
      {"big.LITTLE: only little CPUs allowed", big_little, 4, range(0, 4), 4},
      {"big.LITTLE: one capacity missing", big_little_one_missing, 8, range(0, 8), 8},
      {"big.LITTLE: one capacity garbled", big_little_garbled, 8, range(0, 8), 8},
      {"all capacities equal", alike_capacities, 8, range(0, 8), 8},
      {"nothing allowed", hybrid, 4, std::vector<unsigned>{}, 4},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that files written for an earlier one cannot answer for
    // it.
    base::TempDir root;
    c.sysfs.write(root);
    EXPECT_EQ(linux_cores(root.path(), c.all, c.allowed), (Cores{c.all, c.fast})) << c.name;
  }
}

TEST(Cores, PhysicalCoresAreDistinctFirstSiblings) {
  base::TempDir root;
  Sysfs{.core_cpus = pairs(8), .siblings = {{9, "8-9"}, {10, "garbage"}}}.write(root);
  const std::vector<unsigned> cpus{0, 1, 3, 6, 7, 9, 10, 11};  // 10: no numbers, 11: no files
  // The first siblings are 0, 0, 2, 6, 6 and 8, four distinct values; CPUs 10 and 11 add none.
  EXPECT_EQ(fast(root.path(), cpus), 4u);
  EXPECT_EQ(fast(root.path(), std::vector<unsigned>{10, 11}), 0u);
}

TEST(Cores, CgroupQuotaTakesTheTightestLimitOnThePath) {
  base::TempDir root;
  // The root sets no quota, so any limit found comes from the groups below it.
  root.write("sys/fs/cgroup/cpu.max", "max 100000\n");
  root.write("sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n");
  // Gives 2 whole CPUs, tighter than the 3 of its parent.
  root.write("sys/fs/cgroup/user.slice/app/cpu.max", "250000 100000\n");
  root.write("sys/fs/cgroup/small/cpu.max", "50000 100000\n");
  // A period of zero must be ignored and not divided by.
  root.write("sys/fs/cgroup/broken/cpu.max", "100000 0\n");
  struct Case {
    std::string_view cgroup;
    std::optional<unsigned> limit;
  };
  // Only the line starting with "0::" counts, so the "12:cpu:" line is skipped and a text holding
  // nothing but a "1:" line gives no limit.
  const Case cases[] = {
      {"0::/user.slice/app\n", 2u},
      {"12:cpu:/other\n0::/user.slice\n", 3u},
      {"0::/small\n", 1u},  // a fraction of a CPU still runs one thread
      {"0::/\n", std::nullopt},
      {"0::/broken\n", std::nullopt},
      {"0::/missing/deeper\n", std::nullopt},
      {"1:name=systemd:/user.slice/app\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cgroup_limit(root.path(), c.cgroup), c.limit) << c.cgroup;
}

// Processor-core records as Windows lays them out: size at byte 4,
// efficiency class at byte 9.
std::vector<std::uint8_t> records(std::initializer_list<std::uint8_t> classes, std::uint8_t size = 80) {
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t efficiency : classes) {
    std::vector<std::uint8_t> record(size, 0);
    // Only the low byte of the size word is written, which is enough as `size` is itself one byte;
    // it must exceed 9 for the class to fit.
    record[4] = size;
    record[9] = efficiency;
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

TEST(Cores, CoreRecordsCountTheHighestEfficiencyClass) {
  EXPECT_EQ(fast_from_core_records(records({0, 0, 0, 0}), 8), 8u);
  EXPECT_EQ(fast_from_core_records(records({1, 1, 0, 0, 0, 0}), 8), 2u);
  // Records of 96 bytes show that the walk steps by each record's own size and not by the minimum
  // of 80.
  EXPECT_EQ(fast_from_core_records(records({0, 2, 1, 2}, 96), 6), 2u);
  EXPECT_EQ(fast_from_core_records({}, 8), 8u);
  // Three fast cores are cut to the 2 CPUs available.
  EXPECT_EQ(fast_from_core_records(records({1, 1, 1, 0}), 2), 2u);

  auto zero_size = records({1, 0, 0});
  // Only the first record is counted, so every counted core is of the highest class and the result
  // is `all`.
  zero_size[80 + 4] = 0;  // the walk ends at the second record
  EXPECT_EQ(fast_from_core_records(zero_size, 8), 8u);
  auto short_tail = records({1, 0});
  // After the first record 79 bytes remain, one fewer than a record needs.
  short_tail.resize(80 + 79);  // the second record is cut short
  EXPECT_EQ(fast_from_core_records(short_tail, 8), 8u);
}

TEST(Cores, TheProcessCountsAreSaneAndStay) {
  const Cores first = cores();
  EXPECT_GE(first.all, 1u);
  EXPECT_GE(first.fast, 1u);
  EXPECT_LE(first.fast, first.all);
  EXPECT_EQ(cores(), first);
}

}  // namespace
}  // namespace zl58_plugin::workers::cores
