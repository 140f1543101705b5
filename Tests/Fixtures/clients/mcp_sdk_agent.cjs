#!/usr/bin/env node
// An assistant of the tool server, for tests: the MCP SDK's own client over
// its stdio transport, which starts the bridge program as an assistant does
// (with this process's environment, so the bridge finds the test's data
// folder). It completes the handshake, pings, lists the tools, calls each
// one given and sends each plain request given, then prints one JSON line per
// step:
//   {"step":"initialize","server":{...},"protocolVersion":"..."}
//   {"step":"ping","result":{...}}
//   {"step":"tools/list","names":[...]}
//   {"step":"tools/call","name":"...","result":{...}} or ... "error":"...","code":N}
//   {"step":"request","method":"...","result":{...}} or ... "error":"...","code":N}
// and {"step":"transport error","message":"..."} for every message the SDK
// could not place (a reply to a notification, say).
//
//   mcp_sdk_agent.cjs --modules DIR --bridge PATH [--call NAME JSON]... [--request METHOD]...

const path = require('node:path');
const { createRequire } = require('node:module');

function parseArguments(argv) {
  const options = { calls: [], requests: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--modules') options.modules = argv[++i];
    else if (argv[i] === '--bridge') options.bridge = argv[++i];
    else if (argv[i] === '--call') {
      options.calls.push({ name: argv[i + 1], arguments: JSON.parse(argv[i + 2]) });
      i += 2;
    } else if (argv[i] === '--request') options.requests.push(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!options.modules || !options.bridge) throw new Error('--modules and --bridge are required');
  return options;
}

function print(line) {
  process.stdout.write(JSON.stringify(line) + '\n');
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  // The SDK lives in the build tree's node_modules, not beside this file.
  const sdk = createRequire(path.join(path.resolve(options.modules), 'resolver.cjs'));
  const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

  const transport = new StdioClientTransport({
    command: options.bridge, args: [], env: { ...process.env }, stderr: 'inherit',
  });
  const client = new Client({ name: 'orvane-tests', version: '1.0.0' }, { capabilities: {} });
  client.onerror = (error) => print({ step: 'transport error', message: String(error && error.message) });
  await client.connect(transport);
  print({ step: 'initialize', server: client.getServerVersion(), capabilities: client.getServerCapabilities() });
  print({ step: 'ping', result: await client.ping() });
  const listed = await client.listTools();
  print({ step: 'tools/list', names: listed.tools.map((tool) => tool.name) });
  for (const call of options.calls) {
    try {
      print({ step: 'tools/call', name: call.name, result: await client.callTool(call) });
    } catch (error) {
      print({ step: 'tools/call', name: call.name, error: String(error && error.message), code: error && error.code });
    }
  }
  // The SDK's own error, with the code it read off the wire.
  const { EmptyResultSchema } = sdk('@modelcontextprotocol/sdk/types.js');
  for (const method of options.requests) {
    try {
      print({ step: 'request', method, result: await client.request({ method }, EmptyResultSchema) });
    } catch (error) {
      print({ step: 'request', method, error: String(error && error.message), code: error && error.code });
    }
  }
  await client.close();
}

main().catch((error) => {
  print({ step: 'failed', message: String(error && error.stack || error) });
  process.exit(1);
});
