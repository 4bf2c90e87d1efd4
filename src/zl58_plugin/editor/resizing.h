// The editor's resize hand-shake with the host: a request for a new window
// size waits here until the host answers it. Kept among the parameter set's
// shared cells so that every holder of the parameter set reaches it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace zl58_plugin::editor::resizing {

// A size the editor asked the host for.
struct Request {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Request&) const = default;
};

class Resizing {
 public:
  // At rest: no request waits.
  Resizing() = default;
  Resizing(const Resizing&) = delete;
  Resizing& operator=(const Resizing&) = delete;

  // The request waiting for the host's answer, if any.
  std::optional<Request> requested() const {
    const std::lock_guard guard(lock_);
    return request_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<Request> request_;
};

}  // namespace zl58_plugin::editor::resizing
