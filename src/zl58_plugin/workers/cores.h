// How many CPUs the process may use, and how many physical cores of the
// fastest kind it has: the two numbers the worker budget is made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zl58_plugin::workers::cores {

struct Cores {
  // Logical CPUs available to the process; 1 when that cannot be determined.
  unsigned all = 1;
  // Physical cores of the fastest kind among them, 1..all; equal to `all` on a
  // machine whose cores are all alike or cannot be told apart.
  unsigned fast = 1;

  bool operator==(const Cores&) const = default;
};

// The process's counts, computed by the first caller (thread-safe) and the
// same ever after.
Cores cores();

// The CPU numbers of a Linux CPU list such as "0-3, 8,10-11", in the order
// written. Pieces that do not parse and ranges written high to low are left
// out.
std::vector<unsigned> list(std::string_view text);

// Linux: the number of distinct physical cores (by the first CPU of each
// CPU's core or sibling list under `root`/sys) among `cpus`; 0 when none of
// them has a readable topology.
unsigned fast(const std::filesystem::path& root, std::span<const unsigned> cpus);

// Linux: the counts for a process that may use `all` CPUs and runs on the
// `allowed` CPUs (none when its affinity could not be read), with the CPU
// description files under `root` (the real machine: "/").
Cores linux_cores(const std::filesystem::path& root, unsigned all,
                  const std::optional<std::vector<unsigned>>& allowed);

// Linux: the CPUs a cgroup v2 quota under `root` allows the process whose
// "/proc/self/cgroup" reads `cgroup`, taking the tightest limit on the way
// from its group up to the hierarchy's root; none when no quota applies.
std::optional<unsigned> cgroup_limit(const std::filesystem::path& root, std::string_view cgroup);

// The fast-core count from the processor-core records that Windows'
// GetLogicalProcessorInformationEx gives for RelationProcessorCore (one
// record a physical core; a higher efficiency class is a faster core).
unsigned fast_from_core_records(std::span<const std::uint8_t> records, unsigned all);

#if defined(__APPLE__)
// The positive 32-bit value of a system control, or none.
std::optional<std::uint32_t> sysctl(std::string_view name);
#endif

}  // namespace zl58_plugin::workers::cores
