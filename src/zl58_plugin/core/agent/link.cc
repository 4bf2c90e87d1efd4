// The instance link: choosing the instance, opening and greeting its
// socket, and carrying one request at a time.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/io/json.h"
#include "base/io/json_lines.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/bridge.h"

namespace zl58_plugin::agent::bridge {
namespace {

using nlohmann::ordered_json;

ApiError closed(std::string_view why) { return ApiError(GONE, fmt::format("the ZL-58 has closed ({})", why)); }

// Whether `id` is the integer `expected` (a float such as 3.0 is not).
bool same_id(const ordered_json& id, std::uint64_t expected) {
  return id.is_number_unsigned() && id.get<std::uint64_t>() == expected;
}

// What one line read from the instance says of the request `id`: its
// outcome, or none when the line is no answer to it.
std::optional<mcp::CallResult> answer_in(std::string_view line, std::uint64_t id) {
  auto parsed = base::json::parse_ordered(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;  // text, a deeper nesting, not an object
  const ordered_json& message = *parsed;
  const auto found = message.find("id");
  if (found == message.end()) return std::nullopt;
  const auto error = message.find("error");
  if (same_id(*found, id)) {
    if (error != message.end()) return tl::unexpected(ApiError::from_json(*error));
    if (const auto result = message.find("result"); result != message.end()) return mcp::CallResult(*result);
    return tl::unexpected(ApiError(INTERNAL_ERROR, "an empty answer"));
  }
  // A refusal that concerns no request, such as a full endpoint's.
  if (found->is_null() && error != message.end()) return tl::unexpected(ApiError::from_json(*error));
  return std::nullopt;
}

}  // namespace

Connection::Connection(std::string id, socket::Owned stream, socket::Owned reading)
    : id(std::move(id)),
      stream(std::move(stream)),
      reading(std::move(reading)),
      reader(std::make_unique<base::json_lines::LineReader>(MAX_ANSWER, base::json_lines::Overlong::stop)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

base::expected<discovery::Record, ApiError> Bridge::target() {
  std::vector<discovery::Record> live = discovery::live(agent_dir);
  if (chosen) {
    for (discovery::Record& record : live) {
      if (record.id == *chosen) return std::move(record);
    }
    return tl::unexpected(
        ApiError(GONE, fmt::format("the ZL-58 chosen ({}) has closed; zl58_instances lists those open", *chosen)));
  }
  if (live.empty()) return tl::unexpected(ApiError(GONE, std::string(NO_INSTANCE)));
  if (live.size() == 1) return std::move(live.front());
  ordered_json ids = ordered_json::array();
  for (const discovery::Record& record : live) ids.push_back(record.id);
  return tl::unexpected(ApiError(SEVERAL_INSTANCES, "several ZL-58s are open: choose one with zl58_select")
                            .with_data(ordered_json{{"instances", std::move(ids)}}));
}

base::expected<void, ApiError> Bridge::connect() {
  if (link) return {};
  auto record = target();
  if (!record) return tl::unexpected(std::move(record.error()));
  if (record->protocol != PROTOCOL)
    return tl::unexpected(ApiError::refused(
        fmt::format("the ZL-58 open is version {}, which this bridge ({}) cannot talk to: use the bridge that came "
                    "with it",
                    record->version, VERSION)));
  const auto unreachable = [](std::string_view why) {
    return tl::unexpected(ApiError(GONE, fmt::format("could not reach the ZL-58: {}", why)));
  };
  const auto failed = [&] { return unreachable(socket::system_text(socket::last_error())); };
  if (!socket::started()) return failed();
  socket::Owned stream = socket::stream();
  if (stream.get() == socket::NO_SOCKET) return failed();
  // The live list accepted the record only when it names the socket of its
  // own id in this folder; that path, not the record's text, is connected.
  if (!socket::connect_to(stream.get(), discovery::socket_path(agent_dir, record->id))) return failed();
  // Whoever listens there answers for an instance of ours: a process of
  // another user (a planted socket) is never talked to.
  if (!socket::same_user(stream.get())) return unreachable("the socket belongs to another user");
  if (!socket::set_timeout(stream.get(), socket::Direction::READ, timeouts.read) ||
      !socket::set_timeout(stream.get(), socket::Direction::WRITE, timeouts.write))
    return failed();
  socket::Owned reading = socket::duplicate(stream.get());
  if (reading.get() == socket::NO_SOCKET) return failed();
  link.emplace(record->id, std::move(stream), std::move(reading));

  auto hello = exchange("hello", ordered_json{{"name", client_name}});
  if (!hello) {
    link.reset();
    return tl::unexpected(std::move(hello.error()));
  }
  const auto protocol = hello->is_object() ? hello->find("protocol") : hello->end();
  if (!hello->is_object() || protocol == hello->end() || !same_id(*protocol, PROTOCOL)) {
    link.reset();
    return tl::unexpected(ApiError::refused("the ZL-58 speaks another protocol"));
  }
  return {};
}

mcp::CallResult Bridge::exchange(std::string_view method, const ordered_json& params) {
  const std::uint64_t id = ++requests;
  if (!link) return tl::unexpected(ApiError(GONE, std::string(NO_INSTANCE)));
  const auto outcome = [&]() -> mcp::CallResult {
    ordered_json request = ordered_json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = id;
    request["method"] = method;
    request["params"] = params;
    const std::string line = request.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (!socket::write_all(link->stream.get(), line))
      return tl::unexpected(closed(socket::system_text(socket::last_error())));
    const socket::Socket reading = link->reading.get();
    const auto read = [reading](char* into, std::size_t size) -> std::ptrdiff_t {
      return socket::receive(reading, into, size);
    };
    std::string text;
    while (true) {
      switch (link->reader->next(read, text)) {
        case base::json_lines::Status::failed: {
          const int error = link->reader->error();
          if (socket::would_block(error)) return tl::unexpected(ApiError(TIMED_OUT, "the ZL-58 did not answer in time"));
          return tl::unexpected(closed(socket::system_text(error)));
        }
        case base::json_lines::Status::end:
          return tl::unexpected(closed("its connection ended"));
        case base::json_lines::Status::too_long:
          return tl::unexpected(closed(fmt::format("an answer longer than {} MiB", MAX_ANSWER >> 20)));
        case base::json_lines::Status::line:
          if (!base::unicode::valid(text)) return tl::unexpected(closed("an answer that is not UTF-8"));
          if (auto answer = answer_in(text, id)) return std::move(*answer);
          break;
      }
    }
  }();
  if (!outcome) {
    const std::int64_t code = outcome.error().code();
    if (code == TIMED_OUT || code == BUSY || code == GONE) link.reset();
  }
  return outcome;
}

mcp::CallResult Bridge::forward(std::string_view method, const ordered_json& params) {
  const bool reused = link.has_value();
  if (auto opened = connect(); !opened) return tl::unexpected(std::move(opened.error()));
  auto outcome = exchange(method, params);
  // The instance may have restarted since the link was opened: one more
  // try on a fresh link. A fresh link that fails is not tried again.
  if (reused && !outcome && outcome.error().code() == GONE && !link) {
    if (auto opened = connect(); !opened) return tl::unexpected(std::move(opened.error()));
    return exchange(method, params);
  }
  return outcome;
}

}  // namespace zl58_plugin::agent::bridge
