#!/usr/bin/env python3
"""An MCP client that drives the built zl58_mcp over its standard input and output.

It starts the program as an MCP host does (a reduced environment: no display, no
sound device, a temporary HOME and an empty agent folder), speaks JSON-RPC 2.0
one message a line, and checks every line the server writes as a strict client
would: valid JSON, one reply per request with its id, "result" or "error" but
never both, nothing for notifications. Every wait is bounded.

  mcp_client.py PATH_TO_ZL58_MCP
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
TIMEOUT = 30.0  # seconds for any one reply, generous for a loaded CI machine
PROTOCOL_VERSIONS = ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]
# The environment variables an MCP host passes on to a server it starts.
INHERITED = ["LOGNAME", "PATH", "SHELL", "TERM", "USER"]
NO_INSTANCE = ("No Brackmoor (ZL-58) allows agents on this computer. Open the Brackmoor application "
               "and turn on SETTINGS > AGENTS: ALLOW (or start it with --agents), then try again. "
               "zl58_render renders a preset or init:true without it.")


class Server:
    """One zl58_mcp process and the client side of its pipes."""

    def __init__(self, args=()):
        self.home = tempfile.TemporaryDirectory(prefix="zl58-mcp-home-")
        self.agents = tempfile.TemporaryDirectory(prefix="zl58-mcp-agents-")
        env = {k: os.environ[k] for k in INHERITED if k in os.environ}
        env["HOME"] = self.home.name
        env["ZL58_AGENT_DIR"] = self.agents.name
        self.process = subprocess.Popen([PROGRAM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, cwd=self.home.name)
        self.pending = b""
        self.next_id = 0

    def send(self, message):
        data = message if isinstance(message, bytes) else json.dumps(message).encode() + b"\n"
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def line(self):
        """The next line the server writes, without its line feed; None at its end."""
        deadline = time.monotonic() + TIMEOUT
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no reply within %s seconds" % TIMEOUT)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    if self.pending:
                        raise AssertionError("a last line without a line feed: %r" % self.pending[:200])
                    return None
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def reply(self):
        line = self.line()
        assert line is not None, "the server ended instead of replying"
        message = json.loads(line.decode("utf-8"))  # strict: the line is UTF-8 JSON
        assert isinstance(message, dict), message
        assert message.get("jsonrpc") == "2.0", message
        assert "id" in message, message
        assert ("result" in message) != ("error" in message), message
        if "error" in message:
            error = message["error"]
            assert isinstance(error.get("code"), int) and isinstance(error.get("message"), str), error
            assert set(error) <= {"code", "message", "data"}, error
        return message

    def request(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        answer = self.reply()
        assert answer["id"] == self.next_id, (answer, self.next_id)
        return answer

    def result(self, method, params=None):
        answer = self.request(method, params)
        assert "result" in answer, answer
        return answer["result"]

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def initialize(self):
        result = self.result("initialize", {
            "protocolVersion": "2025-06-18", "capabilities": {},
            "clientInfo": {"name": "zl58-test-client", "version": "1.0.0"}})
        self.notify("notifications/initialized")
        return result

    def finish(self):
        """Closes the input; gives the exit code and what stayed on both outputs."""
        self.process.stdin.close()
        rest = []
        while (line := self.line()) is not None:
            rest.append(line)
        code = self.process.wait(timeout=TIMEOUT)
        err = self.process.stderr.read()
        self.close()
        return code, rest, err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=TIMEOUT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()
        self.home.cleanup()
        self.agents.cleanup()


class Session(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.close)

    def test_initialize_negotiates_and_names_the_server(self):
        result = self.server.initialize()
        self.assertEqual(result["protocolVersion"], "2025-06-18")
        self.assertIn(result["protocolVersion"], PROTOCOL_VERSIONS)
        self.assertEqual(result["capabilities"], {"tools": {"listChanged": False}, "prompts": {"listChanged": False}})
        self.assertEqual(result["serverInfo"], {"name": "zl-58", "title": "Brackmoor (ZL-58)", "version": "0.1.2"})
        self.assertEqual(len(result["instructions"].encode()), 1489)
        # The initialized notification got no reply: the next line answers the ping.
        self.assertEqual(self.server.result("ping"), {})
        # A client that asks for a version the server lacks gets the newest.
        again = self.server.result("initialize", {"protocolVersion": "2030-01-01", "capabilities": {},
                                                  "clientInfo": {"name": "x", "version": "0"}})
        self.assertEqual(again["protocolVersion"], "2025-11-25")

    def test_lists_the_catalogue(self):
        self.server.initialize()
        tools = self.server.result("tools/list")["tools"]
        self.assertEqual(len(tools), 35)
        names = [tool["name"] for tool in tools]
        self.assertEqual(len(set(names)), 35)
        for name in ("zl58_instances", "zl58_select", "zl58_describe", "zl58_set", "zl58_render",
                     "zl58_preset_export", "zl58_analyze", "zl58_compare", "zl58_experiment"):
            self.assertIn(name, names)
        for tool in tools:
            self.assertEqual(list(tool), ["name", "description", "inputSchema", "annotations"])
            self.assertIsInstance(tool["description"], str)
            self.assertEqual(tool["inputSchema"]["type"], "object")
            annotations = tool["annotations"]
            self.assertEqual(list(annotations), ["readOnlyHint", "destructiveHint", "openWorldHint"])
            # Only the version's update check reaches the network.
            self.assertIs(annotations["openWorldHint"], tool["name"] == "zl58_version")

    def test_lists_and_gets_the_prompt(self):
        self.server.initialize()
        prompts = self.server.result("prompts/list")["prompts"]
        self.assertEqual([p["name"] for p in prompts], ["zl58_match_reference"])
        self.assertEqual(prompts[0]["arguments"][0]["name"], "reference")
        self.assertIs(prompts[0]["arguments"][0]["required"], True)
        reference = "/home/user/take 1.wav, the intro \u00e9"
        got = self.server.result("prompts/get", {"name": "zl58_match_reference", "arguments": {"reference": reference}})
        self.assertEqual(got["description"], "Brackmoor reference matching")
        text = got["messages"][0]["content"]["text"]
        self.assertEqual(got["messages"][0]["role"], "user")
        self.assertTrue(text.startswith("---\nname: zl58-match-reference\n"))
        self.assertIn("\n# Match a reference with Brackmoor\n", text)
        self.assertTrue(text.endswith("\n\nThe reference the user gives: " + reference))
        refused = self.server.request("prompts/get", {"name": "zl58_match_reference", "arguments": {"reference": "  "}})
        self.assertEqual(refused["error"]["code"], -32602)
        self.assertEqual(self.server.result("resources/list"), {"resources": []})
        self.assertEqual(self.server.result("resources/templates/list"), {"resourceTemplates": []})

    def test_a_tool_that_needs_an_instance_reports_that_none_runs(self):
        self.server.initialize()
        result = self.server.result("tools/call", {"name": "zl58_describe", "arguments": {}})
        self.assertIs(result["isError"], True)
        self.assertEqual(result["structuredContent"], {"error": NO_INSTANCE, "code": -32003})
        self.assertEqual(len(result["content"]), 1)
        self.assertEqual(result["content"][0]["type"], "text")
        self.assertEqual(json.loads(result["content"][0]["text"]), result["structuredContent"])
        # An unknown tool is a protocol error, not a tool's failure.
        unknown = self.server.request("tools/call", {"name": "zl58_nothing", "arguments": {}})
        self.assertEqual(unknown["error"], {"code": -32602, "message": "unknown tool `zl58_nothing`"})
        missing = self.server.request("resources/read", {"uri": "file:///etc/passwd"})
        self.assertEqual(missing["error"]["code"], -32601)
        self.server.notify("notifications/cancelled", {"requestId": 99, "reason": "test"})
        self.assertEqual(self.server.result("ping"), {})

    def test_faults_in_lines_are_answered_and_the_session_goes_on(self):
        self.server.send(b"{not json\n")
        self.assertEqual(self.server.reply()["error"]["code"], -32700)
        self.server.send(b"[" * 100000 + b"]" * 100000 + b"\n")
        self.assertEqual(self.server.reply()["error"], {"code": -32700, "message": "recursion limit exceeded"})
        self.server.send(b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"' + b"x" * (1 << 20) + b'"}}\n')
        self.assertEqual(self.server.reply(), {"jsonrpc": "2.0", "id": None,
                                               "error": {"code": -32600, "message": "the message is too long"}})
        self.server.send(b"\r\n   \n")
        self.assertEqual(self.server.result("ping"), {})
        code, rest, err = self.server.finish()
        self.assertEqual((code, rest, err), (0, [], b""))


class Program(unittest.TestCase):
    def test_end_of_input_ends_the_run_quietly(self):
        server = Server()
        self.assertEqual(server.finish(), (0, [], b""))

    def test_version_and_help(self):
        version = subprocess.run([PROGRAM, "-V"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, b"zl58-mcp 0.1.2\n", b""))
        help = subprocess.run([PROGRAM, "--help"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((help.returncode, len(help.stdout)), (0, 478))
        bad = subprocess.run([PROGRAM, "--bogus"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual((bad.returncode, bad.stdout, bad.stderr),
                         (2, b"", b"Unknown argument: --bogus. Use --help.\n"))

    def test_a_closed_output_ends_the_run_with_exit_one(self):
        server = Server(["--instance", "standalone-1"])
        server.process.stdout.close()
        server.send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
        code = server.process.wait(timeout=TIMEOUT)
        err = server.process.stderr.read()
        server.close()
        self.assertEqual((code, err), (1, b"zl58-mcp: Broken pipe\n"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
