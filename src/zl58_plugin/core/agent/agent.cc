/*
 * Copies, compares and converts the error value of agent operations, and provides the process-wide
 * flag, id and cleanup. The header sees only a forward declaration of the JSON type, so whatever
 * copies, moves or destroys the data pointer is defined here, where that type is complete. to_json
 * and from_json mirror each other, the reader falling back member by member. end_of_app finds its
 * files through own_id, so they must have been published under that same string.
 */
#include "zl58_plugin/core/agent/agent.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

#include "zl58_plugin/core/agent/discovery.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zl58_plugin::agent {

using nlohmann::ordered_json;

namespace {

// Null stays null, while a stored JSON null is a real value behind the pointer and gets its own
// copy.
std::unique_ptr<ordered_json> copy(const std::unique_ptr<ordered_json>& data) {
  return data ? std::make_unique<ordered_json>(*data) : nullptr;
}

}  // namespace

ApiError::ApiError(std::int64_t code, std::string message) : code_(code), message_(std::move(message)) {}

ApiError ApiError::params(std::string message) { return ApiError(INVALID_PARAMS, std::move(message)); }

ApiError ApiError::refused(std::string message) { return ApiError(REFUSED, std::move(message)); }

ApiError::ApiError(const ApiError& other)
    : code_(other.code_), message_(other.message_), data_(copy(other.data_)) {}
ApiError::ApiError(ApiError&& other) noexcept = default;
ApiError& ApiError::operator=(const ApiError& other) {
  if (this != &other) {
    code_ = other.code_;
    message_ = other.message_;
    data_ = copy(other.data_);
  }
  return *this;
}
ApiError& ApiError::operator=(ApiError&& other) noexcept = default;
ApiError::~ApiError() = default;

ApiError ApiError::with_data(ordered_json data) const& { return ApiError(*this).with_data(std::move(data)); }

ApiError ApiError::with_data(ordered_json data) && {
  data_ = std::make_unique<ordered_json>(std::move(data));
  // Inside the body *this is an lvalue; without the move, the return would copy the error and
  // clone its data.
  return std::move(*this);
}

ordered_json ApiError::to_json() const {
  ordered_json object = ordered_json::object();
  object["code"] = code_;
  object["message"] = message_;
  if (data_) object["data"] = *data_;
  return object;
}

ApiError ApiError::from_json(const ordered_json& value) {
  // The fallbacks go in first, so a bad code does not cost a good message or good data.
  ApiError error(INTERNAL_ERROR, "error");
  if (!value.is_object()) return error;
  if (const auto code = value.find("code"); code != value.end()) {
    // A number with a fraction part or an exponent reads as a float and is
    // no code, even when its value is whole.
    if (code->is_number_unsigned()) {
      // Unsigned is tested first because is_number_integer also holds for it. 9223372036854775807
      // passes; 9223372036854775808 would turn negative in the cast, so it keeps INTERNAL_ERROR.
      if (code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        error.code_ = static_cast<std::int64_t>(code->get<std::uint64_t>());
    } else if (code->is_number_integer()) {
      error.code_ = code->get<std::int64_t>();
    }
  }
  if (const auto message = value.find("message"); message != value.end() && message->is_string())
    error.message_ = message->get<std::string>();
  if (const auto data = value.find("data"); data != value.end())
    error.data_ = std::make_unique<ordered_json>(*data);
  return error;
}

bool operator==(const ApiError& a, const ApiError& b) {
  // Past this line both errors have data or neither does, so testing a alone guards both
  // dereferences below.
  if (a.code_ != b.code_ || a.message_ != b.message_ || bool(a.data_) != bool(b.data_)) return false;
  return !a.data_ || *a.data_ == *b.data_;
}

std::atomic<bool> forced_on{false};

void force(bool value) { forced_on.store(value); }

bool forced() { return forced_on.load(); }

std::string own_id(std::string_view kind) {
#if defined(_WIN32)
  const auto pid = static_cast<std::uint32_t>(::GetCurrentProcessId());
#else
  const auto pid = static_cast<std::uint32_t>(::getpid());
#endif
  return fmt::format("{}-{}", kind, pid);
}

void end_of_app() { discovery::withdraw(discovery::dir(), own_id("standalone")); }

}  // namespace zl58_plugin::agent
