// The official MCP TypeScript SDK's client drives the built zl58_mcp as an
// AI host starts it: the SDK's stdio transport with its reduced
// environment, a temporary HOME and an empty agent folder.
//   node sdk_client.mjs <path of zl58_mcp>
// The SDK is looked up beside this file (the build folder's mcp_client/,
// where scripts/setup installs it); without it the test fails.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const program = process.argv[2];
assert.ok(program, "usage: node sdk_client.mjs <path of zl58_mcp>");

let sdk;
try {
  sdk = {
    ...(await import("@modelcontextprotocol/sdk/client/index.js")),
    ...(await import("@modelcontextprotocol/sdk/client/stdio.js")),
    ...(await import("@modelcontextprotocol/sdk/types.js")),
  };
} catch (error) {
  console.error(`the MCP SDK is missing (${error.message}); scripts/setup installs it into the build folder`);
  process.exit(1);
}
const { Client, StdioClientTransport, McpError, LATEST_PROTOCOL_VERSION } = sdk;

const NO_INSTANCE =
  "No Brackmoor (ZL-58) allows agents on this computer. Open the Brackmoor application and turn on " +
  "SETTINGS > AGENTS: ALLOW (or start it with --agents), then try again. zl58_render renders a preset or " +
  "init:true without it.";

const home = mkdtempSync(join(tmpdir(), "zl58-sdk-home-"));
const agents = mkdtempSync(join(tmpdir(), "zl58-sdk-agents-"));
const transport = new StdioClientTransport({
  command: program,
  env: { HOME: home, ZL58_AGENT_DIR: agents },
  cwd: home,
  stderr: "inherit",
});
const client = new Client({ name: "zl58-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().version, "0.1.2");
  assert.match(client.getInstructions() ?? "", /zl58_describe/);

  // The catalogue: 35 tools, each with an object schema and its hints.
  const { tools } = await client.listTools();
  assert.equal(tools.length, 35);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(tool.annotations.openWorldHint, false, tool.name);
  }
  for (const name of ["zl58_instances", "zl58_select", "zl58_describe", "zl58_render", "zl58_experiment"])
    assert.ok(tools.some((tool) => tool.name === name), name);

  await client.ping();

  // No instance: an empty list and the note on how to allow agents.
  const listed = await client.callTool({ name: "zl58_instances", arguments: {} });
  assert.equal(listed.isError, false);
  assert.deepEqual(listed.structuredContent, {
    instances: [],
    chosen: null,
    bridge_version: "0.1.2",
    note: NO_INSTANCE,
  });
  assert.deepEqual(JSON.parse(listed.content[0].text), listed.structuredContent);

  // A tool an instance serves fails as a tool, not as the protocol.
  const described = await client.callTool({ name: "zl58_describe", arguments: {} });
  assert.equal(described.isError, true);
  assert.deepEqual(described.structuredContent, { error: NO_INSTANCE, code: -32003 });

  // The prompt, with the reference appended as sent.
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((prompt) => prompt.name), ["zl58_match_reference"]);
  const prompt = await client.getPrompt({ name: "zl58_match_reference", arguments: { reference: "/work/ref.wav" } });
  assert.equal(prompt.messages.length, 1);
  assert.equal(prompt.messages[0].role, "user");
  assert.ok(prompt.messages[0].content.text.endsWith("\n\nThe reference the user gives: /work/ref.wav"));

  // A protocol error: an unknown tool.
  await assert.rejects(client.callTool({ name: "zl58_nothing", arguments: {} }), (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, -32602);
    assert.match(error.message, /unknown tool `zl58_nothing`/);
    return true;
  });
  console.log(`zl58_mcp answered the MCP SDK's client (protocol ${LATEST_PROTOCOL_VERSION} offered)`);
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(agents, { recursive: true, force: true });
}
