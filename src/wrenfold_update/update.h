// The update check: a child curl process fetches the latest-release record
// of the project's releases service into a temporary file, the window
// thread polls it once a frame without waiting, and the answer is compared
// with the build's version. Nothing here waits on the network; nothing
// downloaded is ever run: a reply only chooses between addresses below the
// project's own releases page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/expected.h"

#include "base/io/spawn.h"

namespace wrenfold_update {

// What is checked.
struct App {
  std::string_view name;        // "Brackmoor"
  std::string_view version;     // three dot-separated numbers
  std::string_view repository;  // https address on the code-hosting site
  std::string_view api;         // the releases service's API base, e.g. "https://api.example.com"
  std::string_view site;        // the hosting site's address prefix, e.g. "https://example.com/"

  std::string agent() const;             // "{name}/{version}"
  std::string releases() const;          // repository without trailing "/" + "/releases"
  std::string latest() const;            // api + "/repos/" + owner/name + "/releases/latest"
  std::string asset(std::string_view tag) const;  // "{name}-{tag}-{platform suffix}"
};

// The platform's asset suffix ("Linux-x86_64.tar.gz" on Linux).
std::string_view asset_suffix();

inline constexpr std::uint64_t MAX_ANSWER = 1048576;
inline constexpr std::chrono::seconds FETCH_LIMIT{30};

using Clock = std::chrono::steady_clock::time_point (*)();
// An open answer file is handed over as its descriptor (a HANDLE on Windows).
using Fetch = base::expected<base::spawn::Child, std::string> (*)(const App& app, base::spawn::Native file);
using Open = base::expected<std::optional<base::spawn::Child>, std::string> (*)(const std::string& address);

base::expected<base::spawn::Child, std::string> curl(const App& app, base::spawn::Native file);
base::expected<std::optional<base::spawn::Child>, std::string> browse(const std::string& address);

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> numbers(std::string_view text);
bool ours(std::string_view prefix, std::string_view address);
bool newer(std::string_view tag, std::string_view current);

struct Release {
  std::string tag;
  std::string link;
  bool operator==(const Release&) const = default;
};
std::optional<Release> release(std::string_view bytes, const App& app);

enum class Tone : std::uint8_t { Plain = 0, Good = 1, Bad = 2 };

struct Scene {
  std::string text;
  std::string button;
  Tone tone = Tone::Plain;
  bool operator==(const Scene&) const = default;
};

struct Poll {
  enum class Kind { Waiting, Failed, Answered };
  Kind kind = Kind::Waiting;
  std::string bytes;
};

// The process-wide counter of answer-file names tried.
std::atomic<std::uint32_t>& answer_counter();

// One running fetch. The answer file is made new (O_EXCL, no link
// followed, mode 0600; on Windows CREATE_NEW in the user's own temporary
// folder) and read through the descriptor kept from its creation, never by
// opening its name again.
class Check {
 public:
  static base::expected<Check, std::string> start(const App& app, Fetch fetch, std::chrono::steady_clock::time_point now);
  Check(Check&& other) noexcept;
  Check& operator=(Check&& other) noexcept;
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;
  ~Check();

  Poll poll(std::chrono::steady_clock::time_point now);
  Poll answer();

  const std::filesystem::path& path() const { return path_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  base::spawn::Child child() const { return child_; }

 private:
  Check() = default;
  void stop();

  std::filesystem::path path_;
  std::chrono::steady_clock::time_point started_{};
  base::spawn::Child child_;
  base::spawn::Native fd_ = base::spawn::NO_FILE;
};

struct Idle {};
struct Checking {
  Check check;
};
struct UpToDate {};
struct NewVersion {
  Release release;
};
struct Failed {};
using State = std::variant<Idle, Checking, UpToDate, NewVersion, Failed>;

class Update {
 public:
  static Update make(const App& app);  // curl, browse, the steady clock
  static Update with(const App& app, Fetch fetch, Open open, Clock clock);
  Update(Update&&) noexcept = default;
  Update& operator=(Update&&) noexcept;
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;
  // Browsers still running go to the process-wide list of released children.
  ~Update();

  void tick();
  void press();
  Scene scene() const;
  void browse(const std::string& address);

  const State& state() const { return state_; }
  std::optional<bool> opened() const { return opened_; }
  const App& app() const { return app_; }
  const std::vector<base::spawn::Child>& children() const { return children_; }

 private:
  Update(const App& app, Fetch fetch, Open open, Clock clock) : app_(app), fetch_(fetch), open_(open), clock_(clock) {}
  void release_children();

  std::vector<base::spawn::Child> children_;
  State state_ = Idle{};
  App app_;
  Fetch fetch_;
  Open open_;
  Clock clock_;
  std::optional<bool> opened_;
};

}  // namespace wrenfold_update
