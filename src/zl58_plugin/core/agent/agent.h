// What every agent operation shares: the error value that travels from an
// instance to the AI client unchanged, and the process-wide hooks of the
// standalone application (the flag that forces agents on, the instance id,
// the removal of the process's agent files when it ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zl58_plugin::agent {

// JSON-RPC 2.0 codes, and the system's own (-32001 and below).
inline constexpr std::int64_t PARSE_ERROR = -32700;       // the request line is not JSON
inline constexpr std::int64_t INVALID_REQUEST = -32600;   // not a request object, or too long
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;  // "unknown method `{}`"
inline constexpr std::int64_t INVALID_PARAMS = -32602;    // ApiError::params
inline constexpr std::int64_t INTERNAL_ERROR = -32603;    // no usable code in a received error
inline constexpr std::int64_t TIMED_OUT = -32001;         // a time limit passed; nothing was done
inline constexpr std::int64_t BUSY = -32002;              // the same call may succeed later
inline constexpr std::int64_t GONE = -32003;              // the other side went away
inline constexpr std::int64_t REFUSED = -32004;           // ApiError::refused
inline constexpr std::int64_t SEVERAL_INSTANCES = -32005; // several instances, none chosen

// The error of an agent operation: a code, one sentence for a person (no
// final full stop) and optional machine-readable data. A present JSON null
// as data is distinct from no data.
class ApiError {
 public:
  ApiError(std::int64_t code, std::string message);
  static ApiError params(std::string message);   // INVALID_PARAMS
  static ApiError refused(std::string message);  // REFUSED

  ApiError(const ApiError& other);
  ApiError(ApiError&& other) noexcept;
  ApiError& operator=(const ApiError& other);
  ApiError& operator=(ApiError&& other) noexcept;
  ~ApiError();

  // This error with `data` as its data (any earlier data discarded).
  ApiError with_data(nlohmann::ordered_json data) const&;
  ApiError with_data(nlohmann::ordered_json data) &&;

  std::int64_t code() const { return code_; }
  const std::string& message() const { return message_; }
  // The data, or null when there is none.
  const nlohmann::ordered_json* data() const { return data_.get(); }

  // The JSON-RPC error object: "code", "message" and, only with data,
  // "data", in that order.
  nlohmann::ordered_json to_json() const;

  // Rebuilds an error from a received error object, never failing: a code
  // that is not an integer fitting 64 signed bits gives INTERNAL_ERROR, a
  // message that is not a string gives "error", and "data" is copied
  // whatever it holds. Other members are ignored.
  static ApiError from_json(const nlohmann::ordered_json& value);

  friend bool operator==(const ApiError& a, const ApiError& b);

 private:
  std::int64_t code_;
  std::string message_;
  std::unique_ptr<nlohmann::ordered_json> data_;
};

// Agents forced on for this process (the standalone's --agents): set before
// the editor exists, read and cleared later on the editor's window thread.
extern std::atomic<bool> forced_on;
void force(bool value);
bool forced();

// This process's instance id for `kind`: the kind, "-" and the process id
// in decimal ("standalone-4242"). Its record and socket are named after it.
std::string own_id(std::string_view kind);

// Removes this process's record and socket (kind "standalone") from the
// agent folder, the record first, ignoring every failure. Creates nothing,
// and touches nothing in a folder that another user could have planted.
void end_of_app();

}  // namespace zl58_plugin::agent
