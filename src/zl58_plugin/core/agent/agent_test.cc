/*
 * Pins down the error value's exact JSON text, its tolerant reading and its round trip, then the
 * forced flag, the instance id and the cleanup at the end of the application. The error tests are
 * pure value checks. The flag test changes process-wide state and puts it back. The cleanup test
 * works on real files, in a temporary folder that it first makes the agent folder through an
 * environment variable.
 */
#include "zl58_plugin/core/agent/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/awake.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/discovery_testing.h"

namespace zl58_plugin::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(ApiError, WritesCodeMessageAndOnlyPresentData) {
  const ApiError plain = ApiError::params("`params` must be an object");
  EXPECT_EQ(plain.to_json().dump(), R"({"code":-32602,"message":"`params` must be an object"})");
  // nullptr converts to a JSON null, so this is data that is present and must be written. The call
  // on a const object takes the copying overload.
  EXPECT_EQ(plain.with_data(nullptr).to_json().dump(),
            R"({"code":-32602,"message":"`params` must be an object","data":null})");
  EXPECT_EQ(plain.data(), nullptr);  // with_data on a copy leaves the original alone
  // Each call here runs on a temporary and takes the moving overload; the second data replaces the
  // first rather than joining it.
  EXPECT_EQ(ApiError::refused("no").with_data(1).with_data("two").to_json().dump(),
            R"({"code":-32004,"message":"no","data":"two"})");
  EXPECT_EQ(ApiError(BUSY, "wait").to_json().dump(), R"({"code":-32002,"message":"wait"})");
}

TEST(ApiError, ReadsEachMemberOnItsOwn) {
  struct Case {
    const char* json;
    std::int64_t code;
    const char* message;
    const char* data;  // none: absent
  };
  // The codes probe the edges of 64 signed bits: 18446744073709551615 would become -1 if merely
  // cast, and 9223372036854775808 is one past the largest value. -32600.0 and -3.26e4 are whole
  // but parse as floats. An error object wrapped in an array is not an object, so its code is not
  // looked for.
  const Case cases[] = {
      {R"({"message":"only a message"})", -32603, "only a message", nullptr},
      {R"({"code":"-32600","message":5})", -32603, "error", nullptr},
      {R"({"code":18446744073709551615,"message":"m"})", -32603, "m", nullptr},
      {R"({"code":9223372036854775808,"message":"m"})", -32603, "m", nullptr},
      {R"({"code":9223372036854775807})", 9223372036854775807, "error", nullptr},
      {R"({"code":-9223372036854775808})", INT64_MIN, "error", nullptr},
      {R"({"code":-32600.5})", -32603, "error", nullptr},
      {R"({"code":-32600.0})", -32603, "error", nullptr},
      {R"({"code":-3.26e4})", -32603, "error", nullptr},
      {R"({"code":null,"message":null,"data":null})", -32603, "error", "null"},
      {R"({"code":-32001,"message":"late","extra":true,"data":[1,"x"]})", -32001, "late", R"([1,"x"])"},
      {R"("an error")", -32603, "error", nullptr},
      {R"([{"code":-32001}])", -32603, "error", nullptr},
      {R"(null)", -32603, "error", nullptr},
  };
  for (const Case& c : cases) {
    const ApiError error = ApiError::from_json(ordered_json::parse(c.json));
    EXPECT_EQ(error.code(), c.code) << c.json;
    EXPECT_EQ(error.message(), c.message) << c.json;
    // The text "null" expects a present JSON null, whereas a null pointer expects no data at all.
    if (c.data) {
      ASSERT_NE(error.data(), nullptr) << c.json;
      EXPECT_EQ(error.data()->dump(), c.data) << c.json;
    } else {
      EXPECT_EQ(error.data(), nullptr) << c.json;
    }
  }
}

TEST(ApiError, TravelsUnchangedThroughItsJson) {
  // The keys are out of alphabetical order on purpose of the check: a JSON type that sorted them
  // would write "alpha" before "zeta" and fail the text comparison.
  const std::string object_data = R"({"code":-32002,"message":"busy","data":{"zeta":1,"alpha":{"y":[2],"b":null}}})";
  EXPECT_EQ(ApiError::from_json(ordered_json::parse(object_data)).to_json().dump(), object_data);

  // These cover nested data, a present null as data, text beyond ASCII, and the lowest possible
  // code with an empty message.
  const ApiError errors[] = {
      ApiError::params("DETUNE (double): 120 is outside 0 to 100 cents")
          .with_data(ordered_json::parse(R"({"id":"double","min":0})")),
      ApiError(SEVERAL_INSTANCES, "several ZL-58s are open: choose one with zl58_select").with_data(nullptr),
      ApiError(PARSE_ERROR, "ünïcode"),
      ApiError(INT64_MIN, ""),
  };
  for (const ApiError& error : errors) {
    const ApiError back = ApiError::from_json(error.to_json());
    EXPECT_EQ(back, error) << error.to_json().dump();
    // Copy construction must clone the data for the two to compare equal; the assignment further
    // down then replaces code, message and data together.
    ApiError copied = back;
    EXPECT_EQ(copied, error);
    copied = ApiError::refused("other");
    EXPECT_FALSE(copied == error);
  }
  // Code and message agree here, so the presence of a null as data is all that separates the two.
  EXPECT_FALSE(ApiError(BUSY, "m") == ApiError(BUSY, "m").with_data(nullptr));
}

// Expects the flag to be off on entry, so an earlier test in the same process must not leave it
// on; the last store leaves it off again.
TEST(Forced, IsWhatWasLastStored) {
  EXPECT_FALSE(forced());
  force(true);
  EXPECT_TRUE(forced());
  force(false);  // the player turned AGENTS off
  EXPECT_FALSE(forced());
}

TEST(OwnId, IsTheKindAndTheProcessId) {
  EXPECT_EQ(own_id("standalone"), "standalone-" + std::to_string(::getpid()));
}

TEST(EndOfApp, RemovesThisProcesssFilesAndCreatesNothing) {
  base::TempDir temp;
  const fs::path folder = temp.path() / "agents";
  discovery::testing::Environment environment(
      discovery::testing::Environment::current_with("ZL58_AGENT_DIR", folder.string()));
  // Stops the test before any cleanup runs if the override did not take effect, since end_of_app
  // would then work on another folder.
  ASSERT_EQ(discovery::dir(), folder);

  end_of_app();  // never served agents: no folder at all
  // symlink_status does not follow links, so even a dangling link under this name would count as
  // something created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));

  ASSERT_TRUE(discovery::ensure(folder).has_value());
  const std::string id = own_id("standalone");
  const discovery::Record mine{.id = id,
                               .pid = static_cast<std::uint32_t>(::getpid()),
                               .kind = "standalone",
                               .version = "0.1.2",
                               .protocol = 1,
                               .endpoint = discovery::socket_path(folder, id).string(),
                               .started = 1};
  // Only the id and endpoint differ and the pid stays this process's, so the survival of this
  // record shows that removal goes by id.
  discovery::Record other = mine;
  other.id = "standalone-1";
  other.endpoint = discovery::socket_path(folder, other.id).string();
  for (const auto& record : {mine, other}) {
    ASSERT_TRUE(discovery::publish(folder, record).has_value());
    // The socket object ends with each pass of the loop, yet the checks below look for its file,
    // so the file has to outlast the object.
    discovery::testing::BoundSocket socket(record.endpoint, 8);
  }

  end_of_app();
  EXPECT_FALSE(fs::exists(discovery::record_path(folder, id)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(discovery::socket_path(folder, id))));
  EXPECT_TRUE(fs::exists(discovery::record_path(folder, "standalone-1")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(discovery::socket_path(folder, "standalone-1"))));

  end_of_app();  // both already gone: the failures are ignored
  EXPECT_TRUE(fs::exists(folder));

  awake::quitting();  // the window's closing hook leaves everything as it is
  EXPECT_TRUE(fs::exists(discovery::record_path(folder, "standalone-1")));
}

}  // namespace
}  // namespace zl58_plugin::agent
