// The agent endpoint's reader over any bytes, fed in pieces as a socket
// would: no byte is lost between the lines, every answer is one line of
// JSON holding a JSON-RPC 2.0 response, and exactly the well-formed
// requests without an id go unanswered. Served methods meet a closed inbox,
// so nothing waits.
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/io/json.h"
#include "base/unicode.h"
#include "fuzz/fuzz.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/server.h"

namespace server = zl58_plugin::agent::server;
using nlohmann::ordered_json;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  // The first byte of each text sets the piece size, less one, and is not fed to the reader. \x10
  // gives pieces of 17 bytes, so the 41 bytes of the first request arrive as 17, 17 and 7, and its
  // line is complete only with the third.
  const char* texts[] = {
      "\x10{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n",
      "\x03{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"hello\",\"params\":{\"name\":\"agent\"}}\n",
      "\x40{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n   \r\n[1,2]\nhello\n",
      "\x07{\"jsonrpc\":\"2.0\",\"id\":{\"a\":[null]},\"method\":\"parameters.get\",\"params\":[1]}\r\n",
      "\x01{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"instances\"}\n{\"jsonrpc\":\"2.0\",\"id\":2}\n",
      "\xff{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"notes.panic\"}\n[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]\n",
  };
  int i = 0;
  for (const char* text : texts) seeds.add("request-" + std::to_string(i++), text);
}

namespace {

// Whether `line` is a request that is carried out without an answer.
bool notification(std::string_view line) {
  const auto value = base::json::parse_ordered(line);
  // Only the key counts: "id": null still asks for an answer.
  if (!value || !value->is_object() || value->contains("id")) return false;
  const auto version = value->find("jsonrpc");
  const auto method = value->find("method");
  return version != value->end() && *version == "2.0" && method != value->end() && method->is_string();
}

void check(const std::string& line, const std::optional<ordered_json>& answer) {
  if (!answer) {
    if (!notification(line)) fuzz::broken("a request went unanswered");
    return;
  }
  if (notification(line)) fuzz::broken("a notification was answered");
  const std::string written = server::answer_line(*answer);
  // The first newline must be the last character. An empty text gets past this, since npos equals
  // size() - 1 at size 0, and is left to the read-back.
  if (written.find('\n') != written.size() - 1) fuzz::broken("an answer is not one line");
  const auto back = base::json::parse_ordered(written);
  if (!back || !back->is_object()) fuzz::broken("an answer does not read back as an object");
  // Equal contains() results mean that result and error are both there or both absent. A missing
  // "jsonrpc" makes at() throw, which nothing here catches, so that stops the run too.
  if (back->size() != 3 || back->at("jsonrpc") != "2.0" || !back->contains("id") ||
      back->contains("result") == back->contains("error"))
    fuzz::broken("an answer is not a JSON-RPC 2.0 response");
  if (back->contains("error") && !back->at("error").at("code").is_number_integer())
    fuzz::broken("an error without an integer code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // From 1 to 256, never 0, which would keep the loop below from advancing.
  const std::size_t piece = data[0] + 1u;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Built and closed once, before its first use, then shared by all inputs of the process.
  static server::Inbox* const inbox = [] {
    auto* closed = new server::Inbox();
    closed->close();
    return closed;
  }();
  const zl58_plugin::agent::discovery::Record record{.id = "standalone-1", .pid = 1, .kind = "standalone",
                                                     .version = "0.1.2", .protocol = 1,
                                                     .endpoint = "/tmp/standalone-1.sock", .started = 0};
  std::atomic<bool> stop{false};
  server::Lines lines;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    lines.append(bytes.substr(at, piece));
    while (auto line = lines.next()) {
      // Counted before lossy(), which can change the length, and before blank lines are skipped;
      // the 1 is the newline that next() leaves out.
      taken += line->size() + 1;
      const std::string text = base::unicode::lossy(*line);
      // check() would not take a blank line for a notification, so its going unanswered would be
      // reported.
      if (base::unicode::trim(text).empty()) continue;
      check(text, server::request(text, record, *inbox, stop, [] { return false; }));
    }
    if (lines.too_long()) break;
  }
  // Lines handed out plus what the buffer still holds must equal the input. After a line that is
  // too long the loop stops early, so the sum no longer applies.
  if (!lines.too_long() && taken + lines.size() != bytes.size()) fuzz::broken("bytes were lost between lines");
  return 0;
}
