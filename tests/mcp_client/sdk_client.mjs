// The official MCP TypeScript SDK's client drives the built zl58_mcp as an
// AI host starts it: the SDK's stdio transport with its reduced
// environment, a temporary HOME and an empty agent folder.
//   node sdk_client.mjs <path of zl58_mcp> <path of zl58_standalone>
// The standalone runs with agents allowed on a private Xvfb (started with
// -noreset and stopped by its pid) for the live sound.
// The SDK is looked up beside this file (the build folder's mcp_client/,
// where scripts/setup installs it); without it the test fails.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const program = process.argv[2];
const standalone = process.argv[3];
assert.ok(program && standalone, "usage: node sdk_client.mjs <path of zl58_mcp> <path of zl58_standalone>");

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

// A mono 16-bit PCM WAV of a sine at half scale.
function toneWav(rate, seconds, hz) {
  const frames = Math.round(rate * seconds);
  const bytes = Buffer.alloc(44 + frames * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + frames * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) {
    bytes.writeInt16LE(Math.round(16383 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + 2 * i);
  }
  return bytes;
}

// Waits up to `seconds` for `ready` to give something other than undefined.
async function eventually(seconds, ready) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await ready();
    if (value !== undefined) return value;
    if (Date.now() > deadline) return undefined;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A private X server: its display name once it has reported its number.
async function startXvfb(children) {
  const server = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(server);
  let reported = "";
  server.stdio[3].on("data", (bytes) => (reported += bytes.toString()));
  const number = await eventually(20, () => (reported.includes("\n") ? reported.trim() : undefined));
  assert.ok(number, "Xvfb did not report its display within 20 s");
  return `:${number}`;
}

const home = mkdtempSync(join(tmpdir(), "zl58-sdk-home-"));
const agents = mkdtempSync(join(tmpdir(), "zl58-sdk-agents-"));
const transport = new StdioClientTransport({
  command: program,
  env: { HOME: home, ZL58_AGENT_DIR: agents },
  cwd: home,
  stderr: "inherit",
});
const client = new Client({ name: "zl58-sdk-test", version: "1.0.0" });
const children = [];

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().version, "0.1.2");
  assert.match(client.getInstructions() ?? "", /zl58_describe/);

  // The catalogue: 35 tools, each with an object schema and its hints.
  const { tools } = await client.listTools();
  assert.equal(tools.length, 35);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    // Only the version's update check reaches the network.
    assert.equal(tool.annotations.openWorldHint, tool.name === "zl58_version", tool.name);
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

  // An offline render needs no instance: the initial sound plays one short
  // note into a new folder, and the file there is the one the result names.
  const output = join(home, "render");
  const rendered = await client.callTool({
    name: "zl58_render",
    arguments: { init: true, notes: [{ note: 60, start: 0.05, duration: 0.1 }], seconds: 0.25, output_dir: output },
  });
  assert.equal(rendered.isError, false, JSON.stringify(rendered.structuredContent));
  const render = rendered.structuredContent;
  assert.equal(render.frames, 12000);
  assert.equal(render.sample_rate, 48000);
  assert.equal(render.path, join(output, "render.wav"));
  assert.ok(existsSync(render.path), render.path);
  assert.equal(createHash("sha256").update(readFileSync(render.path)).digest("hex"), render.wav_sha256);
  assert.ok(render.peak_dbfs < 0 && render.peak_dbfs > -60, String(render.peak_dbfs));

  // An experiment from the initial sound at LO against a reference that the
  // render tool made of the same sound: a control candidate without values
  // of its own and a brighter one, measured over one held region.
  const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
  const sound = { init: true, values: { quality: "LO" }, notes: [{ note: 57, start: 0, duration: 0.3 }], seconds: 0.5 };
  const referenced = await client.callTool({
    name: "zl58_render",
    arguments: { ...sound, output_dir: join(home, "reference") },
  });
  assert.equal(referenced.isError, false, JSON.stringify(referenced.structuredContent));
  const reference = referenced.structuredContent.path;
  const batch = join(home, "experiment");
  const request = {
    ...sound,
    reference,
    regions: [{ id: "held", start: 0.05, seconds: 0.2 }],
    candidates: [{ id: "control" }, ["bright", { vcf_frequency: 0.9 }]],
    output_dir: batch,
  };
  const tried = await client.callTool({ name: "zl58_experiment", arguments: request });
  assert.equal(tried.isError, false, JSON.stringify(tried.structuredContent));
  const experiment = tried.structuredContent;
  assert.deepEqual(JSON.parse(tried.content[0].text), experiment);
  assert.deepEqual(Object.keys(experiment), [
    "manifest_path",
    "report_path",
    "candidates",
    "reference_decodes",
    "reference_region_analysis_passes",
    "interpretation",
  ]);
  assert.equal(experiment.manifest_path, join(batch, "experiment.json"));
  assert.equal(experiment.report_path, join(batch, "report.html"));
  assert.equal(experiment.reference_decodes, 1);
  assert.equal(experiment.reference_region_analysis_passes, 1);
  assert.match(experiment.interpretation, /^Independent dry offline candidates\. .*No automatic winner\./);
  assert.deepEqual(experiment.candidates.map((candidate) => candidate.id), ["control", "bright"]);
  for (const candidate of experiment.candidates) {
    const own = join(batch, candidate.id);
    assert.equal(candidate.render_path, join(own, "render.wav"));
    assert.equal(candidate.snapshot_path, join(own, "snapshot.json"));
    assert.equal(candidate.manifest_path, join(own, "manifest.json"));
    assert.equal(candidate.metrics_path, join(own, "metrics.json"));
    assert.equal(sha256(candidate.render_path), candidate.wav_sha256);
    assert.equal(candidate.level_matching, "LUFS, mono duplicated to stereo");
    assert.equal(candidate.preservation, null);
    assert.deepEqual(candidate.regions.map((region) => region.id), ["held"]);
    for (const name of ["snapshot.json", "manifest.json", "audition.wav"]) assert.ok(existsSync(join(own, name)), name);
    const metrics = JSON.parse(readFileSync(candidate.metrics_path, "utf8"));
    assert.equal(metrics.id, candidate.id);
    assert.equal(metrics.reference.path, reference);
    assert.equal(metrics.candidate.path, candidate.render_path);
    assert.equal(metrics.candidate.wav_sha256, candidate.wav_sha256);
    assert.equal(metrics.preservation, null);
    assert.equal(metrics.candidate_gain_db, candidate.candidate_gain_db);
  }
  // The control is the reference's very sound; the brighter one differs.
  const [control, bright] = experiment.candidates;
  assert.equal(control.wav_sha256, referenced.structuredContent.wav_sha256);
  assert.equal(control.candidate_gain_db, 0);
  assert.equal(control.regions[0].spectrum_rmse_db, 0);
  assert.ok(bright.regions[0].spectrum_rmse_db > 0, String(bright.regions[0].spectrum_rmse_db));
  assert.deepEqual(readFileSync(join(batch, "control", "audition.wav")), readFileSync(join(batch, "reference.wav")));
  assert.ok(!existsSync(join(batch, "approved.wav")));

  // experiment.json, the completion marker: the request as sent, key order
  // included, and the same summaries and paths as the answer.
  const record = JSON.parse(readFileSync(experiment.manifest_path, "utf8"));
  assert.equal(record.format, 1);
  assert.equal(JSON.stringify(record.request), JSON.stringify(request));
  assert.deepEqual(record.candidates, experiment.candidates);
  assert.equal(record.manifest_path, experiment.manifest_path);
  assert.equal(record.report_path, experiment.report_path);
  assert.equal(record.reference.path, reference);
  assert.deepEqual(record.reference_regions.map((region) => region.id), ["held"]);
  assert.equal(record.approved, null);
  assert.equal(record.approved_match_gain_db, null);
  assert.equal(typeof record.common_listening_gain_db, "number");
  assert.equal(record.interpretation, experiment.interpretation);

  // The report plays the reference and each candidate's audition beside it.
  const page = readFileSync(experiment.report_path, "utf8");
  assert.ok(page.startsWith("<!doctype html>"), page.slice(0, 40));
  assert.ok(page.endsWith("</html>"));
  for (const source of ["src=reference.wav", "src='control/audition.wav'", "src='bright/audition.wav'"])
    assert.ok(page.includes(source), source);
  assert.ok(!page.includes("Approved baseline") && !page.includes("<caption>"));
  assert.ok(page.includes("<td>held</td>"));

  // A candidate's snapshot renders again as the same sound.
  const replayed = await client.callTool({
    name: "zl58_render",
    arguments: {
      snapshot_file: bright.snapshot_path,
      notes: sound.notes,
      seconds: sound.seconds,
      output_dir: join(home, "replay"),
    },
  });
  assert.equal(replayed.isError, false, JSON.stringify(replayed.structuredContent));
  assert.equal(replayed.structuredContent.wav_sha256, bright.wav_sha256);
  // The same folder again is refused as a tool, and the batch stays as it was.
  const repeated = await client.callTool({ name: "zl58_experiment", arguments: request });
  assert.equal(repeated.isError, true);
  assert.equal(repeated.structuredContent.code, -32004);
  assert.deepEqual(JSON.parse(readFileSync(experiment.manifest_path, "utf8")), record);

  // The prompt, with the reference appended as sent.
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((prompt) => prompt.name), ["zl58_match_reference"]);
  const prompt = await client.getPrompt({ name: "zl58_match_reference", arguments: { reference: "/work/ref.wav" } });
  assert.equal(prompt.messages.length, 1);
  assert.equal(prompt.messages[0].role, "user");
  assert.ok(prompt.messages[0].content.text.endsWith("\n\nThe reference the user gives: /work/ref.wav"));

  // An offline tool: a WAV written here is analysed, and the picture comes
  // back as an image item beside the text.
  const wav = join(home, "tone.wav");
  writeFileSync(wav, toneWav(48000, 1.0, 440));
  const out = join(home, "analysis");
  const analysed = await client.callTool({ name: "zl58_analyze", arguments: { path: wav, output_dir: out } });
  assert.equal(analysed.isError, false, JSON.stringify(analysed.structuredContent));
  assert.equal(analysed.content.length, 2);
  assert.equal(analysed.content[0].type, "text");
  assert.deepEqual(JSON.parse(analysed.content[0].text), analysed.structuredContent);
  const picture = analysed.content[1];
  assert.equal(picture.type, "image");
  assert.equal(picture.mimeType, "image/png");
  assert.deepEqual([...Buffer.from(picture.data, "base64").subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
  const summary = analysed.structuredContent;
  assert.equal(summary.__mcp_images, undefined);
  assert.equal(summary.metrics_path, join(out, "metrics.json"));
  assert.ok(existsSync(summary.metrics_path) && existsSync(summary.spectrogram_path));
  assert.equal(summary.source.path, wav);
  assert.equal(summary.source.frames, 48000);
  assert.ok(Math.abs(summary.features.pitch.median_hz - 440) < 2, String(summary.features.pitch.median_hz));
  // Refused as a tool: the folder exists now.
  const again = await client.callTool({ name: "zl58_analyze", arguments: { path: wav, output_dir: out } });
  assert.equal(again.isError, true);
  assert.equal(again.structuredContent.code, -32004);

  // A protocol error: an unknown tool.
  await assert.rejects(client.callTool({ name: "zl58_nothing", arguments: {} }), (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, -32602);
    assert.match(error.message, /unknown tool `zl58_nothing`/);
    return true;
  });
  // The live sound of a standalone instance: its snapshot, as this client
  // parsed it (numbers as doubles), renders the same samples as the render
  // of the live sound the server captures itself. Its seed is below 2^53,
  // so the round through a double keeps it.
  const display = await startXvfb(children);
  const shared = join(home, "shared");
  const instance = spawn(standalone, ["--agents", "--no-devices"], {
    env: { HOME: home, QUELLMARK_SHARED: shared, ZL58_AGENT_DIR: agents, ZL58_SEATS_DIR: join(home, "seats"), DISPLAY: display },
    cwd: home,
    stdio: ["ignore", "ignore", "inherit"],
  });
  children.push(instance);
  const id = `standalone-${instance.pid}`;
  assert.ok(await eventually(60, () => (existsSync(join(agents, `${id}.json`)) ? true : undefined)), "no instance record");
  const found = await client.callTool({ name: "zl58_instances", arguments: {} });
  assert.deepEqual(found.structuredContent.instances.map((one) => one.id), [id], JSON.stringify(found.structuredContent));
  // AUTO GAIN measures its curve once the instance starts: until then the
  // capture is refused as busy.
  const captured = await eventually(60, async () => {
    const answer = await client.callTool({ name: "zl58_snapshot", arguments: {} });
    return answer.isError ? undefined : answer.structuredContent;
  });
  assert.ok(captured, "the live sound could not be captured");
  const note = { notes: [{ note: 48, start: 0, duration: 0.2 }], seconds: 0.3 };
  const live = await client.callTool({ name: "zl58_render", arguments: { ...note, output_dir: join(home, "live") } });
  assert.equal(live.isError, false, JSON.stringify(live.structuredContent));
  assert.equal(live.structuredContent.snapshot.seed, captured.seed);
  const kept = await client.callTool({
    name: "zl58_render",
    arguments: { ...note, snapshot: captured, output_dir: join(home, "kept") },
  });
  assert.equal(kept.isError, false, JSON.stringify(kept.structuredContent));
  assert.equal(kept.structuredContent.wav_sha256, live.structuredContent.wav_sha256);
  assert.equal(sha256(kept.structuredContent.path), sha256(live.structuredContent.path));
  assert.ok(Number.isSafeInteger(captured.seed), String(captured.seed));

  console.log(`zl58_mcp answered the MCP SDK's client (protocol ${LATEST_PROTOCOL_VERSION} offered)`);
} finally {
  await client.close();
  // The instance first, then its display; each by its own pid.
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    }
  }
  rmSync(home, { recursive: true, force: true });
  rmSync(agents, { recursive: true, force: true });
}
