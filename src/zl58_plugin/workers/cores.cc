/*
 * Counts the CPUs this process may use and the physical cores of the fastest kind among them. The
 * platform picks one compute() at build time, and cores() runs it once and keeps the answer. On
 * Linux the affinity mask gives a count, a cgroup quota may lower it, and linux_cores then reads
 * the CPU description files to pick the fastest CPUs, which fast() folds into distinct cores.
 * Windows walks a buffer of core records and macOS asks system controls. Wherever the kinds cannot
 * be told apart, both numbers come out equal.
 */
#include "zl58_plugin/workers/cores.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/text.h"

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#elif defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace zl58_plugin::workers::cores {
namespace {

// Reads to the end of the stream instead of asking for a size first, because files under /proc and
// /sys do not report their real length. An empty file gives an empty string, which callers can
// tell from an unreadable one.
[[maybe_unused]] std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// `all` must be at least 1, since std::clamp is undefined when its bounds are reversed; both
// callers raise it first. A count of 0, from CPUs without readable topology, becomes 1.
[[maybe_unused]] unsigned clamp_fast(unsigned fast, unsigned all) { return std::clamp(fast, 1u, all); }

// The standard lets hardware_concurrency return 0 when the count is unknown.
[[maybe_unused]] unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::filesystem::path cpu_dir(const std::filesystem::path& root, unsigned cpu) {
  return root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu));
}

#if defined(__linux__)

// CPUs this process may run on, counted over a mask as large as the kernel's.
std::optional<unsigned> affinity_count() {
  // Starts at 1024 CPUs and doubles up to 1048576, because the kernel refuses a mask smaller than
  // its own.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    // Saved before CPU_FREE, which may overwrite errno.
    const int error = errno;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
    if (error != EINVAL) return std::nullopt;  // EINVAL: the kernel's mask is larger
  }
  return std::nullopt;
}

// The affinity count comes first, as it can be lower than the number of CPUs online; the latter is
// only the fallback. A quota can lower the result but never raise it: 8 allowed CPUs with a limit
// of 2 give 2.
unsigned available_parallelism() {
  unsigned all = 0;
  if (auto count = affinity_count()) {
    all = *count;
  } else {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    all = online > 0 ? static_cast<unsigned>(online) : 1u;
  }
  if (auto cgroup = read_text("/proc/self/cgroup")) {
    if (auto limit = cgroup_limit("/", *cgroup)) all = std::min(all, *limit);
  }
  return std::max(all, 1u);
}

// The allowed CPUs of the first 1024, ascending; none when the affinity
// cannot be read in a 128-byte mask.
std::optional<std::vector<unsigned>> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<unsigned> cpus;
  // Going upwards leaves the list sorted, which the binary search in linux_cores relies on.
  for (unsigned k = 0; k < CPU_SETSIZE; ++k) {
    if (CPU_ISSET(k, &set)) cpus.push_back(k);
  }
  return cpus;
}

Cores compute() { return linux_cores("/", available_parallelism(), allowed_cpus()); }

#elif defined(_WIN32)

Cores compute() {
  const unsigned all = hardware_threads();
  DWORD size = 0;
  // With no buffer this call only reports the bytes needed in `size`, so its failure is expected
  // and its result is ignored.
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
  if (size == 0) return {all, all};
  // 8-aligned and zero-filled, as the records hold 64-bit affinity masks.
  std::vector<std::uint64_t> buffer((static_cast<std::size_t>(size) + 7) / 8, 0);
  // Holds the buffer's capacity going in and the bytes written coming out.
  DWORD got = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (!GetLogicalProcessorInformationEx(
          RelationProcessorCore, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data()), &got)) {
    return {all, all};
  }
  const std::size_t bytes = std::min<std::size_t>(got, buffer.size() * sizeof(std::uint64_t));
  return {all, fast_from_core_records({reinterpret_cast<const std::uint8_t*>(buffer.data()), bytes}, all)};
}

#elif defined(__APPLE__)

Cores compute() {
  const unsigned all = hardware_threads();
  const auto levels = sysctl("hw.nperflevels");
  if (levels && *levels > 1) {
    // Level 0 is the fastest one. The cap keeps `fast` within `all`, and sysctl never gives a
    // value below 1.
    if (auto performance = sysctl("hw.perflevel0.physicalcpu")) return {all, std::min<unsigned>(*performance, all)};
  }
  return {all, all};
}

#else

Cores compute() {
  const unsigned all = hardware_threads();
  return {all, all};
}

#endif

}  // namespace

Cores cores() {
  // A function-local static is initialised once even when threads race here, so a later change of
  // affinity or quota is not noticed.
  static const Cores CORES = compute();
  return CORES;
}

std::vector<unsigned> list(std::string_view text) {
  std::vector<unsigned> cpus;
  text = base::trim(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    // Splitting at the first hyphen leaves "8-9" as the upper end of "7-8-9", which does not
    // parse, so the whole piece is dropped.
    const auto hyphen = piece.find('-');
    if (hyphen == std::string_view::npos) {
      if (auto cpu = base::parse_decimal<unsigned>(base::trim(piece))) cpus.push_back(*cpu);
      continue;
    }
    const auto lo = base::parse_decimal<unsigned>(base::trim(piece.substr(0, hyphen)));
    const auto hi = base::parse_decimal<unsigned>(base::trim(piece.substr(hyphen + 1)));
    if (!lo || !hi || *hi < *lo) continue;
    // The end is tested after the push. A condition of cpu <= *hi would hold forever for
    // 4294967295, where the increment wraps to 0.
    for (unsigned cpu = *lo;; ++cpu) {
      cpus.push_back(cpu);
      if (cpu == *hi) break;
    }
  }
  return cpus;
}

unsigned fast(const std::filesystem::path& root, std::span<const unsigned> cpus) {
  std::vector<unsigned> cores;
  for (unsigned cpu : cpus) {
    const auto topology = cpu_dir(root, cpu) / "topology";
    auto text = read_text(topology / "core_cpus_list");
    // The older name of the same list, tried only when the newer file cannot be read.
    if (!text) text = read_text(topology / "thread_siblings_list");
    if (!text) continue;
    const auto siblings = list(*text);
    // All threads of a core show the same list, so its first CPU identifies the core. With pairs
    // 0-1 and 2-3, CPUs 0, 1 and 3 give 0, 0 and 2, which is two cores.
    if (!siblings.empty()) cores.push_back(siblings.front());
  }
  std::sort(cores.begin(), cores.end());
  return static_cast<unsigned>(std::unique(cores.begin(), cores.end()) - cores.begin());
}

Cores linux_cores(const std::filesystem::path& root, unsigned all,
                  const std::optional<std::vector<unsigned>>& allowed) {
  all = std::max(all, 1u);
  const Cores alike{all, all};
  if (!allowed) return alike;
  // Needs `allowed` in ascending order.
  const auto is_allowed = [&](unsigned cpu) { return std::binary_search(allowed->begin(), allowed->end(), cpu); };

  // Intel hybrid processors list their performance cores here.
  if (auto text = read_text(root / "sys/devices/cpu_core/cpus")) {
    std::vector<unsigned> performance = list(*text);
    std::erase_if(performance, [&](unsigned cpu) { return !is_allowed(cpu); });
    // If the filter left nothing, the process is confined to the other cores and the capacity rule
    // below decides.
    if (!performance.empty()) return {all, clamp_fast(fast(root, performance), all)};
  }

  // Arm big.LITTLE: the CPUs of the largest capacity, if every allowed CPU
  // has one and they are not all equal.
  std::vector<std::uint64_t> capacities;
  for (unsigned cpu : *allowed) {
    const auto text = read_text(cpu_dir(root, cpu) / "cpu_capacity");
    const auto capacity = text ? base::parse_decimal<std::uint64_t>(base::trim(*text)) : std::nullopt;
    if (!capacity) return alike;
    capacities.push_back(*capacity);
  }
  if (capacities.empty()) return alike;
  const auto [low, high] = std::minmax_element(capacities.begin(), capacities.end());
  // Returns the logical count even when cores have several threads, so `fast` equals `all` on a
  // uniform machine.
  if (*low == *high) return alike;
  std::vector<unsigned> fastest;
  for (std::size_t i = 0; i < capacities.size(); ++i) {
    // The capacities were pushed in the order of `allowed`, so index i names the same CPU in both.
    if (capacities[i] == *high) fastest.push_back((*allowed)[i]);
  }
  return {all, clamp_fast(fast(root, fastest), all)};
}

std::optional<unsigned> cgroup_limit(const std::filesystem::path& root, std::string_view cgroup) {
  // The unified hierarchy's line reads "0::<path>".
  std::optional<std::string_view> group;
  while (!cgroup.empty()) {
    const auto end = cgroup.find('\n');
    const std::string_view line = cgroup.substr(0, end);
    cgroup = end == std::string_view::npos ? std::string_view{} : cgroup.substr(end + 1);
    if (line.starts_with("0::")) {
      group = line.substr(3);
      break;
    }
  }
  if (!group) return std::nullopt;

  std::optional<unsigned> limit;
  std::filesystem::path dir = root / "sys/fs/cgroup";
  const auto consider = [&](const std::filesystem::path& folder) {
    const auto text = read_text(folder / "cpu.max");
    if (!text) return;
    const std::string_view fields = base::trim(*text);
    const auto space = fields.find(' ');
    if (space == std::string_view::npos) return;
    // The word "max" fails to parse, so such a group sets no limit.
    const auto quota = base::parse_decimal<std::uint64_t>(fields.substr(0, space));  // "max": no quota
    const auto period = base::parse_decimal<std::uint64_t>(base::trim(fields.substr(space + 1)));
    if (!quota || !period || *period == 0) return;
    // Rounds down to whole CPUs but not below 1: 250000 / 100000 gives 2, and 50000 / 100000 gives
    // 0, raised to 1. The upper bound keeps the cast from cutting off high bits.
    const auto cpus = static_cast<unsigned>(std::clamp<std::uint64_t>(*quota / *period, 1, 0xffffffffu));
    limit = limit ? std::min(*limit, cpus) : cpus;
  };
  consider(dir);
  // relative_path drops the leading slash; appending a part "/" would replace `dir` and lose
  // `root`. A folder without a readable cpu.max adds no limit, and the walk goes on below it.
  for (const auto& part : std::filesystem::path(*group).relative_path()) {
    if (part.empty()) continue;
    dir /= part;
    consider(dir);
  }
  return limit;
}

unsigned fast_from_core_records(std::span<const std::uint8_t> records, unsigned all) {
  constexpr std::size_t RECORD = 80;         // one full record structure
  constexpr std::size_t SIZE_AT = 4;         // its size, a little-endian 32-bit word
  constexpr std::size_t EFFICIENCY_AT = 9;   // its efficiency class, one byte
  all = std::max(all, 1u);
  unsigned cores = 0, fastest = 0;
  std::uint8_t max = 0;
  std::size_t at = 0;
  // A record's stated size may carry `at` past the end, so that is checked before the unsigned
  // subtraction could wrap.
  while (at <= records.size() && records.size() - at >= RECORD) {
    const std::uint32_t size = static_cast<std::uint32_t>(records[at + SIZE_AT]) |
                               static_cast<std::uint32_t>(records[at + SIZE_AT + 1]) << 8 |
                               static_cast<std::uint32_t>(records[at + SIZE_AT + 2]) << 16 |
                               static_cast<std::uint32_t>(records[at + SIZE_AT + 3]) << 24;
    // A zero size would keep the walk on the same record forever.
    if (size == 0) break;
    const std::uint8_t efficiency = records[at + EFFICIENCY_AT];
    // A higher class restarts the count. Classes 0, 2, 1, 2 leave `fastest` at 2: the first 2
    // resets it, the 1 is passed over and the last 2 adds one.
    if (cores == 0 || efficiency > max) {
      max = efficiency;
      fastest = 0;
    }
    if (efficiency == max) ++fastest;
    ++cores;
    at += size;
  }
  // With a single class the answer is the logical count, not the number of records.
  if (cores == 0 || fastest == cores) return all;
  return clamp_fast(fastest, all);
}

#if defined(__APPLE__)
std::optional<std::uint32_t> sysctl(std::string_view name) {
  // c_str() would end the name at an embedded null, and a different control would be asked for.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(name);
  std::int32_t value = 0;
  std::size_t size = sizeof value;
  if (sysctlbyname(text.c_str(), &value, &size, nullptr, 0) != 0 || value <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}
#endif

}  // namespace zl58_plugin::workers::cores
