/*
 * Checks the protocol layer from three sides: handle() on parsed messages with a backend that
 * records its calls, tool_result() on hand-made outcomes, and serve() on pipes with raw input.
 * Most replies are compared as whole JSON text, so a change in key order or wording fails as
 * surely as a change in meaning. The last group reads the embedded prompt and holds it against the
 * tool catalogue and the parameter ids, so that a renamed tool, parameter or argument shows up
 * there.
 */
#include "zl58_plugin/core/agent/mcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/mcp_testing.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::mcp {
namespace {

using nlohmann::ordered_json;
using testing::Ran;
using testing::run_piped;

// A backend that records what the layer asks of it and answers every call
// with `answer`.
struct Recording {
  std::vector<std::string> calls;  // "<tool> <arguments as JSON>"
  std::vector<std::string> clients;
  // The brace list holds a pair that begins with text, so the library makes it the object
  // {"ok":true}.
  CallResult answer = ordered_json{{"ok", true}};

  CallResult call(const tools::AgentTool& tool, const ordered_json& arguments) {
    // The arguments are written in the order they arrived, so a test can see that {"b":1,"a":2} is
    // passed on without sorting.
    calls.push_back(std::string(tool.name) + " " + arguments.dump());
    return answer;
  }
  void client(std::string_view name) { clients.emplace_back(name); }
};
// Fails at compile time, close to the cause, if the concept and this type drift apart; call() has
// to return exactly CallResult, not something that converts to it.
static_assert(Backend<Recording>);

// The reply's bytes as the serve loop writes them, or "" for none.
std::string reply_text(Recording& backend, const params::Zl58Params& params, std::string_view message) {
  // parse() throws on malformed text, so messages given here must be valid JSON; parse faults are
  // tested through the serve loop instead.
  const std::optional<ordered_json> answer = handle(backend, params, ordered_json::parse(message));
  return answer ? answer->dump() : std::string();
}

// In a raw literal \n stays a backslash and an n, which is how a line feed of the pretty text
// looks once it is escaped inside the outer JSON.
constexpr std::string_view OK = R"({"content":[{"type":"text","text":"{\n  \"ok\": true\n}"}],)"
                                 R"("structuredContent":{"ok":true},"isError":false})";

TEST(McpHandle, AnswersEachMessageExactly) {
  struct Case {
    std::string message;
    std::string reply;  // "" for none, "*" for any
    // The empty defaults are checked as well: a case that names no calls asserts that the backend
    // was not called.
    std::vector<std::string> calls = {};
    std::vector<std::string> clients = {};
  };
  const std::string ok = std::string(OK);
  // Expected texts that contain a parenthesis followed by a quote use the delimiter j, since R"(
  // would end at that pair.
  const std::vector<Case> cases = {
      // Not an object: no element of a batch is handled.
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected a JSON-RPC object (batches are not taken)"}})j"},
      {"7", R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected a JSON-RPC object (batches are not taken)"}})j"},
      // The id is echoed as it came, null and key order included.
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":{"z":1,"a":[2.5,"x"]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"z":1,"a":[2.5,"x"]},"result":{}})"},
      // Notifications do nothing, a tool call and initialize included.
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"zl58_describe"}})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"method":"initialize","params":{"clientInfo":{"name":"quiet"}}})", ""},
      {R"({"method":"no/such/thing"})", ""},
      // The client's responses are ignored; an id with neither is a fault.
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"x"}})", ""},
      {R"({"method":3})", ""},
      {R"({"jsonrpc":"2.0","id":5})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"missing method"}})"},
      {R"({"id":"a","method":["ping"]})", R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"missing method"}})"},
      // Methods compare exactly.
      {R"({"id":1,"method":"Ping"})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method `Ping`"}})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":"file:///etc/passwd"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method `resources/read`"}})"},
      {R"({"id":1,"method":"resources/list"})", R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      {R"({"id":1,"method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})"},
      // tools/call: the name, then the arguments.
      {R"({"id":2,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool ``"}})"},
      {R"({"id":2,"method":"tools/call","params":[1]})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool ``"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"ZL58_DESCRIBE"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool `ZL58_DESCRIBE`"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"zl58_nope","arguments":null}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool `zl58_nope`"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"zl58_describe","arguments":null}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"`arguments` must be an object"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"zl58_describe","arguments":[]}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"`arguments` must be an object"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"zl58_describe"}})", R"({"jsonrpc":"2.0","id":2,"result":)" + ok + "}",
       {"zl58_describe {}"}},
      {R"({"id":2,"method":"tools/call","params":{"_meta":{"progressToken":1},"name":"zl58_set","arguments":{"b":1,"a":2}}})",
       R"({"jsonrpc":"2.0","id":2,"result":)" + ok + "}", {R"(zl58_set {"b":1,"a":2})"}},
      // initialize: the version asked for when known, else the newest; the
      // client's name only when it is text.
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","clientInfo":{"name":"probe"}}})", "*",
       {}, {"probe"}},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","clientInfo":{"name":7}}})", "*"},
      {R"({"id":1,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[{"name":"zl58_match_reference","description":"Fit a Brackmoor )"
       R"(preset to a local audio recording with measured offline renders and level-matched listening, and deliver )"
       R"(it as a preset's file.","arguments":[{"name":"reference","description":"The absolute path of the local )"
       R"(recording, and the part or passage to reproduce.","required":true}]}]}})"},
  };
  params::Zl58Params params;
  for (const Case& c : cases) {
    // A new backend for each case keeps the calls of one message out of the check of the next.
    Recording backend;
    const std::string reply = reply_text(backend, params, c.message);
    // "*" stands for the `initialize` replies, which hold the long instructions; here they need
    // only exist, and the next test looks at their content.
    if (c.reply == "*") {
      EXPECT_FALSE(reply.empty()) << c.message;
    } else {
      EXPECT_EQ(reply, c.reply) << c.message;
    }
    EXPECT_EQ(backend.calls, c.calls) << c.message;
    EXPECT_EQ(backend.clients, c.clients) << c.message;
  }
}

TEST(McpHandle, InitializeNegotiatesTheVersionAndMayComeAgain) {
  params::Zl58Params params;
  Recording backend;
  // Puts the given params text into an otherwise fixed request. The request has an id, so a reply
  // is due and the optional can be dereferenced; get() copies the text out before the temporary
  // reply is gone.
  const auto version_for = [&](std::string_view params_text) {
    const std::string message = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                                std::string(params_text) + "}";
    return (*handle(backend, params, ordered_json::parse(message)))["result"]["protocolVersion"].get<std::string>();
  };
  EXPECT_EQ(version_for(R"({"protocolVersion":"2025-03-26"})"), "2025-03-26");
  EXPECT_EQ(version_for(R"({"protocolVersion":"2024-11-05"})"), "2024-11-05");
  // Covers the ways to the fallback: an unknown version, one that is a number, params that are no
  // object, and no version at all.
  EXPECT_EQ(version_for(R"({"protocolVersion":"2099-01-01"})"), "2025-11-25");
  EXPECT_EQ(version_for(R"({"protocolVersion":20250326})"), "2025-11-25");
  EXPECT_EQ(version_for("[]"), "2025-11-25");
  EXPECT_EQ(version_for(R"({"clientInfo":{"name":"first"}})"), "2025-11-25");
  EXPECT_EQ(version_for(R"({"clientInfo":{"name":"second"}})"), "2025-11-25");
  // The calls before the last two carried no clientInfo, so exactly two names are expected, and
  // the second `initialize` was not refused or ignored.
  EXPECT_EQ(backend.clients, (std::vector<std::string>{"first", "second"}));

  const ordered_json reply =
      *handle(backend, params, ordered_json::parse(R"({"id":"i","method":"initialize","params":{}})"));
  // A copy, because the instructions are replaced in it further down.
  ordered_json result = reply["result"];
  const std::string instructions = result["instructions"];
  // The length in bytes makes any edit of the instructions visible; the next two checks hold their
  // beginning and end.
  EXPECT_EQ(instructions.size(), 1489u);
  EXPECT_TRUE(instructions.starts_with("Tools for Brackmoor (ZL-58), a synthesizer module modelled from its circuit,"));
  EXPECT_TRUE(instructions.ends_with("a preset or init:true needs no application open."));
  // Guards against a line feed slipping in between the joined literals.
  EXPECT_EQ(instructions.find('\n'), std::string::npos);
  // Swapping the long text for a short mark lets the rest of the result be compared exactly, the
  // server's version included.
  result["instructions"] = "…";
  EXPECT_EQ(result.dump(), R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false},)"
                           R"j("prompts":{"listChanged":false}},"serverInfo":{"name":"zl-58","title":"Brackmoor (ZL-58)",)j"
                           R"("version":"0.1.2"},"instructions":"…"})");
}

TEST(McpHandle, ToolsListIsTheCatalogueOverTheDefaultParameters) {
  params::Zl58Params params;
  Recording backend;
  const ordered_json reply = *handle(backend, params, ordered_json::parse(R"({"id":3,"method":"tools/list"})"));
  // A cursor changes nothing: the same complete list comes back, byte for byte.
  EXPECT_EQ(reply.dump(), reply_text(backend, params, R"({"id":3,"method":"tools/list","params":{"cursor":"x"}})"));
  const ordered_json& listed = reply["result"]["tools"];
  // Adding or removing a tool means changing this number. ASSERT stops here, since the later
  // checks make little sense on a wrong list.
  ASSERT_EQ(listed.size(), 35u);
  EXPECT_EQ(listed, tools::list(params));
  EXPECT_EQ(reply["result"].size(), 1u);  // no paging
  // Listing is answered from the catalogue alone and does not touch the backend.
  EXPECT_TRUE(backend.calls.empty());
}

TEST(McpHandle, PromptsGetNeedsTheNameAndAReference) {
  params::Zl58Params params;
  Recording backend;
  const std::string refused =
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"use the prompt zl58_match_reference with arguments.reference"}})";
  // Blank, not text, absent, under a wrong name and without a name: all five end in the same
  // error. In the raw literal \t is a JSON escape, so the parsed reference is space, tab, space.
  for (std::string_view params_text : {R"({"name":"zl58_match_reference","arguments":{"reference":" \t "}})",
                                       R"({"name":"zl58_match_reference","arguments":{"reference":7}})",
                                       R"({"name":"zl58_match_reference"})", R"({"name":"other","arguments":{"reference":"/a.wav"}})",
                                       R"({"arguments":{"reference":"/a.wav"}})"}) {
    EXPECT_EQ(reply_text(backend, params, std::string(R"({"id":4,"method":"prompts/get","params":)") +
                                              std::string(params_text) + "}"),
              refused)
        << params_text;
  }
  const ordered_json reply = *handle(
      backend, params,
      ordered_json::parse(R"({"id":4,"method":"prompts/get","params":{"name":"zl58_match_reference","arguments":{"reference":"  /music/take 1.wav, the intro  "}}})"));
  const ordered_json& result = reply["result"];
  EXPECT_EQ(result["description"], "Brackmoor reference matching");
  ASSERT_EQ(result["messages"].size(), 1u);
  const ordered_json& message = result["messages"][0];
  EXPECT_EQ(message["role"], "user");
  EXPECT_EQ(message["content"]["type"], "text");
  // The three spaces after the colon are one from the fixed sentence and two from the reference,
  // which is not trimmed.
  EXPECT_EQ(message["content"]["text"], std::string(prompt_text()) +
                                            "\n\nThe reference the user gives:   /music/take 1.wav, the intro  ");
  // Field comparisons do not see key order, so the beginning of the text is checked for "role"
  // before "content" and "type" before "text".
  EXPECT_EQ(message.dump().find(R"({"role":"user","content":{"type":"text","text":)"), 0u);
}

TEST(McpToolResult, WrapsErrorsWithTheirData) {
  const ApiError several(SEVERAL_INSTANCES, "several ZL-58s are open: choose one with zl58_select");
  struct Case {
    CallResult outcome;
    std::string structured;
  };
  // The three outcomes differ in their data: an object, an explicit null and none. The null must
  // appear as "details":null, while none leaves the key out.
  const std::vector<Case> cases = {
      {tl::unexpected(several.with_data(ordered_json{{"instances", {"standalone-1", "standalone-2"}}})),
       R"({"error":"several ZL-58s are open: choose one with zl58_select","code":-32005,"details":{"instances":["standalone-1","standalone-2"]}})"},
      {tl::unexpected(several.with_data(nullptr)),
       R"({"error":"several ZL-58s are open: choose one with zl58_select","code":-32005,"details":null})"},
      {tl::unexpected(ApiError(GONE, "gone")), R"({"error":"gone","code":-32003})"},
  };
  for (const Case& c : cases) {
    const ordered_json result = tool_result(c.outcome);
    EXPECT_EQ(result["structuredContent"].dump(), c.structured);
    EXPECT_EQ(result["isError"], true);
    ASSERT_EQ(result["content"].size(), 1u);
    // The expected text is made from the structured content, so this proves that both carry the
    // same error, with two spaces of indent in the text.
    EXPECT_EQ(result["content"][0].dump(),
              ordered_json({{"type", "text"}, {"text", result["structuredContent"].dump(2)}}).dump());
  }
  // One complete comparison fixes the order of "content", "structuredContent" and "isError", which
  // the loop above does not look at.
  EXPECT_EQ(tool_result(tl::unexpected(ApiError(GONE, "gone"))).dump(),
            R"({"content":[{"type":"text","text":"{\n  \"error\": \"gone\",\n  \"code\": -32003\n}"}],)"
            R"("structuredContent":{"error":"gone","code":-32003},"isError":true})");
}

TEST(McpToolResult, ValuesThatAreNoObjectGoUnderResult) {
  EXPECT_EQ(tool_result(ordered_json::array({1, "two"})).dump(),
            R"({"content":[{"type":"text","text":"[\n  1,\n  \"two\"\n]"}],)"
            R"("structuredContent":{"result":[1,"two"]},"isError":false})");
  // A null value is still a success: it is wrapped under "result", and the text item holds the
  // word null.
  EXPECT_EQ(tool_result(ordered_json(nullptr)).dump(),
            R"({"content":[{"type":"text","text":"null"}],"structuredContent":{"result":null},"isError":false})");
}

TEST(McpToolResult, ImagesLeaveTheStructuredContentForTheContentList) {
  const ordered_json first = {{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}};
  const ordered_json second = {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
  // Between other keys: the last key takes its place.
  ordered_json value = ordered_json::object();
  value["a"] = 1;
  value["__mcp_images"] = ordered_json::array({first, second});
  value["b"] = 2;
  value["c"] = {{"nested", true}};
  const ordered_json result = tool_result(value);
  // The former last key c now stands where the images were, and b comes after it.
  EXPECT_EQ(result["structuredContent"].dump(), R"({"a":1,"c":{"nested":true},"b":2})");
  ASSERT_EQ(result["content"].size(), 3u);
  // Holds only if the text is written after the images are removed; otherwise it would still
  // contain the image data.
  EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump(2));
  // The images follow the text item in their listed order and unchanged.
  EXPECT_EQ(result["content"][1], first);
  EXPECT_EQ(result["content"][2], second);

  // Last already: just removed. Not a list: dropped without images.
  ordered_json last = ordered_json::object();
  last["a"] = 1;
  last["__mcp_images"] = ordered_json::array({first});
  EXPECT_EQ(tool_result(last)["structuredContent"].dump(), R"({"a":1})");
  // One text item and one image.
  EXPECT_EQ(tool_result(last)["content"].size(), 2u);
  ordered_json only = ordered_json::object();
  // Removing the only key must leave an empty object, not null, and one text item reading {}.
  only["__mcp_images"] = "not a list";
  EXPECT_EQ(tool_result(only).dump(),
            R"({"content":[{"type":"text","text":"{}"}],"structuredContent":{},"isError":false})");
}

TEST(McpToolResult, TextThatIsNotUtf8IsWrittenWithReplacements) {
  const ordered_json result = tool_result(ordered_json{{"name", "a\xff"}});
  // The three bytes ef bf bd are U+FFFD in UTF-8. Only the text is compared, because the
  // structured content still holds the raw byte and a plain dump() of it would throw; serve()
  // writes with the replacing handler.
  EXPECT_EQ(result["content"][0]["text"], "{\n  \"name\": \"a\xef\xbf\xbd\"\n}");
}

// ---- the serve loop on pipes

Ran serve_on(std::string_view input, bool closed_output = false) {
  params::Zl58Params params;
  // Fresh for each run, so runs share nothing. What the backend records is not looked at here,
  // only the output, the error text and the exit code.
  Recording backend;
  return run_piped(input, [&](Streams streams) { return serve(backend, params, streams); }, closed_output);
}

// The line feed stands in an ordinary literal of its own, as a raw one would hold a backslash and
// an n.
constexpr std::string_view PONG = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                   "\n";

// A ping of exactly `size` bytes, padded inside its params.
std::string ping_of_size(std::size_t size, int id = 1) {
  std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  // For id 1 the head has 41 bytes and the tail 3, so a size of 1048576 needs 1048532 times x. The
  // size must be at least head plus tail, or the unsigned subtraction wraps to a huge count.
  head.append(size - head.size() - tail.size(), 'x');
  head += tail;
  return head;
}

TEST(McpServe, AnswersOneLineForEachMessageAndNoneForBlankLines) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::string pong(PONG);
  // A notification between two pings adds no line, so three messages give two replies. A message
  // broken over lines is not joined: the 8 characters of {"id":1, fail at column 9, where the line
  // ends. The fault texts contain the JSON library's own wording and may change with it.
  const std::vector<Case> cases = {
      {"", ""},
      {"\r\n", ""},
      {"      \n\t\n", ""},
      {"{\"id\":1,\"method\":\"ping\"}\r\n", pong},
      {"{\"id\":1,\"method\":\"ping\"}", pong},  // the last line needs no line feed
      {"\n\n{\"id\":1,\"method\":\"ping\"}\n{\"method\":\"ping\"}\n{\"id\":1,\"method\":\"ping\"}\n", pong + pong},
      {"{} {}\n",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error at line 1, column 4: syntax error )"
       R"(while parsing value - unexpected '{'; expected end of input"}})"
       "\n"},
      {"{\"id\":1,\n", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error at line 1, column 9: )"
                      R"(syntax error while parsing object key - unexpected end of input; expected string literal"}})"
                      "\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = serve_on(c.input);
    // The end of the input is the normal end, and a line that could not be parsed does not alter
    // the exit code.
    EXPECT_EQ(ran.code, 0) << c.input;
    EXPECT_EQ(ran.out, c.output) << c.input;
    EXPECT_EQ(ran.err, "") << c.input;
  }
}

TEST(McpServe, TakesAMebibyteLineAndAnswersALongerOneOnce) {
  // The limit counts the message without its line feed: 1048576 bytes pass and one more is
  // refused.
  std::string input = ping_of_size(1'048'576);
  input += '\n';
  input += ping_of_size(1'048'577, 2);
  input += '\n';
  input += "{\"id\":3,\"method\":\"ping\"}\n";
  // No line feed follows, so the refusal must also come when the input ends inside an over-long
  // line.
  input += ping_of_size(1'048'577, 4);  // over-long to the very end
  const Ran ran = serve_on(input);
  EXPECT_EQ(ran.code, 0);
  const std::string too_long = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is too long"}})"
                               "\n";
  // Ids 2 and 4 do not appear, because those lines were dropped unparsed and are answered with
  // null. Each gives one reply however long it is, and message 3 shows that reading resumes at the
  // next line.
  EXPECT_EQ(ran.out, std::string(PONG) + too_long + R"({"jsonrpc":"2.0","id":3,"result":{}})" + "\n" + too_long);
}

TEST(McpServe, NestingBeyondTheLimitIsAParseFaultAndTheLoopGoesOn) {
  // The brackets make a line of 1000000 bytes, under the limit of 1048576, so it gets past the
  // length check and reaches the decoder.
  std::string input(500'000, '[');
  input.append(500'000, ']');
  input += "\n{\"id\":1,\"method\":\"ping\"}\n";
  const Ran ran = serve_on(input);
  EXPECT_EQ(ran.code, 0);
  // The pong after the fault shows that the deep nesting neither used up the stack nor left the
  // loop unable to read the next line.
  EXPECT_EQ(ran.out, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"recursion limit exceeded"}})"
                     "\n" +
                         std::string(PONG));
}

TEST(McpServe, InvalidUtf8ReachesTheHandlerAsReplacementCharacters) {
  // The library's parser refuses ill-formed UTF-8, so a proper result here means the two bytes
  // were replaced before parsing. Each bad byte becomes a U+FFFD of its own.
  const Ran ran = serve_on(
      "{\"id\":1,\"method\":\"prompts/get\",\"params\":{\"name\":\"zl58_match_reference\",\"arguments\":{\"reference\":"
      "\"/take\xff\xfe.wav\"}}}\n");
  EXPECT_EQ(ran.code, 0);
  // The whole output parses as a single value, with the final line feed as permitted white space,
  // so exactly one reply was written.
  const ordered_json reply = ordered_json::parse(ran.out);
  const std::string text = reply["result"]["messages"][0]["content"]["text"];
  EXPECT_TRUE(text.ends_with("The reference the user gives: /take\xef\xbf\xbd\xef\xbf\xbd.wav")) << text.substr(text.size() - 60);
}

TEST(McpServe, AFailedWriteOrReadEndsWithExitOneAndTheMessage) {
  // Two messages but a single error line: the first failed write ends the loop. Getting the
  // message at all needs SIGPIPE ignored, since by default the signal would end the process first.
  const Ran closed = serve_on("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n", true);
  EXPECT_EQ(closed.code, 1);
  EXPECT_EQ(closed.err, "zl58-mcp: Broken pipe\n");

  // A folder cannot be read as a stream; a descriptor that is not open
  // reads as the end of the input.
  params::Zl58Params params;
  Recording backend;
  // Opening a folder for reading succeeds, but read() on it fails with EISDIR, which gives a read
  // error without any special device.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const Ran unreadable = run_piped("", [&](Streams streams) {
    // `streams` is the lambda's own copy, so replacing its input leaves the output and the error
    // stream on the pipes, where run_piped collects them.
    streams.in = folder;
    return serve(backend, params, streams);
  });
  ::close(folder);
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.err, "zl58-mcp: Is a directory\n");

  const Ran not_open = run_piped("", [&](Streams streams) {
    // read() on -1 fails with EBADF, which serve() turns into the end of the input: exit code 0
    // and nothing written.
    streams.in = -1;
    return serve(backend, params, streams);
  });
  EXPECT_EQ(not_open.code, 0);
  EXPECT_EQ(not_open.out, "");
  EXPECT_EQ(not_open.err, "");
}

// ---- the reference-matching prompt

std::vector<std::string> prompt_lines() {
  std::vector<std::string> lines;
  std::istringstream in{std::string(prompt_text())};
  // getline drops the line feeds, and the one that ends the text adds no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(McpPrompt, HasItsFrontMatterHeadingAndSectionsInOrder) {
  const std::string_view text = prompt_text();
  // The front matter is compared in full, so a new description in the prompt needs the same change
  // here.
  EXPECT_TRUE(text.starts_with(
      "---\nname: zl58-match-reference\ndescription: Turn a supplied audio recording into a playable Brackmoor "
      "(ZL-58) preset with local analysis, repeatable offline experiments, level-matched listening and the exact "
      "saved file replayed.\n---\n"));
  EXPECT_TRUE(text.ends_with(".\n"));
  std::vector<std::string> headings;
  bool in_code = false;
  for (const std::string& line : prompt_lines()) {
    // A fence flips the state, which keeps a line starting with # inside a code block from
    // counting as a heading.
    if (line.starts_with("```")) in_code = !in_code;
    if (!in_code && line.starts_with("#")) headings.push_back(line);
    // The description has to stay on one line and is exempt from the limit. size() counts bytes,
    // so a character outside ASCII uses up more than one of the 100.
    if (!line.starts_with("description: ")) {
      EXPECT_LE(line.size(), 100u) << line;
    }
    // In Markdown, spaces at the end of a line can force a line break, and they are hard to see in
    // an editor.
    EXPECT_FALSE(line.ends_with(" ")) << line;
  }
  // True here would mean a code block that was opened and not closed, and then headings after it
  // would have been missed.
  EXPECT_FALSE(in_code);
  EXPECT_EQ(headings, (std::vector<std::string>{"# Match a reference with Brackmoor",
                                                "## Values: the panel's tip's units",
                                                "## Establish the target and the performance",
                                                "## Choose a reproducible start",
                                                "## Run purposeful, bounded experiments",
                                                "## Measure tone and keep approved behaviour",
                                                "## A worked example: Leap",
                                                "## Generalise, save and replay"}));
}

TEST(McpPrompt, CarriesTheNumbersItTeaches) {
  // Line breaks count as spaces.
  std::string flat;
  // Joins the lines with single spaces and drops their indent, so a phrase that wraps inside an
  // indented list item is still found. Rewrapping the prompt therefore does not break this test.
  for (const std::string& line : prompt_lines()) {
    std::string_view rest = line;
    while (rest.starts_with(" ")) rest.remove_prefix(1);
    flat += std::string(rest) + " ";
  }
  for (std::string_view number :
       {"0 to 1", "-1 to +1", "8 to 192 kHz", "128 MiB", "60 seconds", "1024 samples", "4 percent",
        "four decimal places", "74 and 75", "(74, 1000, 40001)", "C4 = 60", "up to eight `candidates`",
        "120 seconds and 12 million frames", "H1 to H8", "-60 dB floor", "-80 dB floor", "50 to 1000 Hz",
        "three cycles", "about 11 Hz", "about 5.5 s", "within 1.5 dB of the mid above 300 Hz", "10 to 20 ms",
        "6 to 8 dB down within 50 ms", "RESONANCE about 0.6", "eight voices", "9 dB under its first",
        "2nd, 3rd, 5th and 7th partials within about 1 dB", "300 Hz to 12 kHz within about 1 dB", "0 dBFS",
        "`mixer_vco1` and `mixer_vco2` at -1"}) {
    // The phrases are matched letter by letter with their units, so rewording one in the prompt
    // needs the same edit in the list.
    EXPECT_NE(flat.find(number), std::string::npos) << number;
  }
}

TEST(McpPrompt, TheExperimentExampleIsTheArgumentsItDescribes) {
  const std::string_view text = prompt_text();
  const std::size_t open = text.find("```json\n");
  ASSERT_NE(open, std::string_view::npos);
  // The search starts 3 characters on, past the opening backticks, or it would find the opening
  // fence again.
  const std::size_t close = text.find("```", open + 3);
  // The opening fence with "json" and its line feed is 8 characters long. With open at 100 and
  // close at 500, the 392 characters from 108 on are parsed.
  const ordered_json example = ordered_json::parse(text.substr(open + 8, close - open - 8));
  // Parsing and writing again removes the layout, so the example may be indented freely, while its
  // keys, their order and its values are fixed.
  EXPECT_EQ(example.dump(),
            R"({"reference":"/work/reference.wav","regions":[{"id":"held-chord","start":0.4,"seconds":1.0,)"
            R"("fundamentals_hz":[73.4,146.8,185.0,220.0]},{"id":"release","start":1.45,"seconds":0.3}],)"
            R"("candidates":[{"id":"control"},{"id":"darker","values":{"vcf_frequency":0.7}},)"
            R"({"id":"peak-up","values":{"vcf_frequency":0.75,"vcf_resonance":0.65}},)"
            R"({"id":"pulse-2","values":{"mixer_vco2":0.8,"vco2_pulse_width":0.4}}]})");
}

// Every name of an object property anywhere in a schema.
void property_names(const ordered_json& schema, std::set<std::string>& out) {
  if (schema.is_object()) {
    if (schema.contains("properties") && schema["properties"].is_object()) {
      // Collects the names at this level. The loop below then goes into every value, so a property
      // nested in an array's item schema is found too: "regions" as well as the "id" inside its
      // items.
      for (const auto& [name, _] : schema["properties"].items()) out.insert(name);
    }
    for (const auto& [_, value] : schema.items()) property_names(value, out);
  } else if (schema.is_array()) {
    // Reaches schemas that stand in lists, such as alternatives. Text, numbers and the like match
    // neither branch and end the recursion.
    for (const ordered_json& value : schema) property_names(value, out);
  }
}

TEST(McpPrompt, EveryNameInBackticksIsAToolAParameterOrAnArgument) {
  params::Zl58Params params;
  std::set<std::string> parameter_ids;
  for (std::string_view id : values::ids(params)) parameter_ids.emplace(id);
  std::set<std::string> arguments;
  // The names of all tools go into one set, so a name passes if any tool takes it; the check does
  // not tie an argument to the tool described around it.
  for (const ordered_json& tool : tools::list(params)) property_names(tool["inputSchema"], arguments);
  // What the tools give back, which the prompt names too.
  const std::set<std::string> results = {"snapshot_path", "render_conditions", "report.html", "experiment.json"};

  std::set<std::string> tools_named, ids_named;
  const std::string_view text = prompt_text();
  const std::size_t code = text.find("```json");
  // Cuts the JSON example out, from its opening fence to just past the 4 characters of the closing
  // one, because the backticks of the fences would upset the pairing below.
  const std::string prose = std::string(text.substr(0, code)) + std::string(text.substr(text.find("```\n", code + 3) + 4));
  // `at` is the opening backtick and `end` the closing one. The body moves `at` past the closing
  // one, so that it is not taken as the start of the next name.
  for (std::size_t at = prose.find('`'); at != std::string::npos; at = prose.find('`', at)) {
    const std::size_t end = prose.find('`', at + 1);
    // Without this stop, npos would go into the arithmetic below and the scan would start again
    // near the beginning of the text.
    ASSERT_NE(end, std::string::npos) << "an unclosed backtick at " << at;
    std::string name = prose.substr(at + 1, end - at - 1);
    at = end + 1;
    // Keeps what stands before the colon: `init: true` is looked up as init.
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);  // `init: true`
    // The prefix is tested first, so a name that begins with zl58_ has to be a tool and cannot
    // pass as a parameter or an argument.
    if (name.starts_with("zl58_")) {
      EXPECT_TRUE(tools::find(name).has_value()) << "no tool " << name;
      tools_named.insert(name);
    } else if (parameter_ids.contains(name)) {
      // A set, so a parameter named many times counts once towards the minimum at the end.
      ids_named.insert(name);
    } else {
      // A name that fits no group is most likely misspelt or was renamed in the catalogue; the
      // message prints it.
      EXPECT_TRUE(arguments.contains(name) || results.contains(name)) << "`" << name << "` names nothing";
    }
  }
  // The tools the work needs are all taught.
  for (std::string_view tool : {"zl58_describe", "zl58_instances", "zl58_select", "zl58_snapshot", "zl58_analyze",
                                "zl58_experiment", "zl58_compare", "zl58_preset_export", "zl58_set",
                                "zl58_preset_save"}) {
    // The JSON example was cut out before, so the tool has to be named in the prose itself.
    EXPECT_TRUE(tools_named.contains(std::string(tool))) << tool;
  }
  // A lower bound instead of an exact count, so the prompt can name more parameters without a
  // change here.
  EXPECT_GE(ids_named.size(), 15u);
}

}  // namespace
}  // namespace zl58_plugin::agent::mcp
