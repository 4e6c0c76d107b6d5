// The real tarnwick binary started for a test, reaching the outside only through a fake
// internet: its own data folder (also HOME) and port, no display, no browser, and the proxy
// variables and CA of the fake internet. Nothing of the caller's own proxy settings or
// TARNWICK_* variables leaks in.
//
//   const app = await startTarnwick(net);   // net from startFakeInternet()
//   await app.api('/api/add', { text: '...' })  // POST JSON, answers the parsed JSON
//   await app.get('/api/export-report')         // { status, headers, body }
//   app.appLog(), app.dataFile(), app.dir, app.port, app.baseURL
//   await app.stop()                    // also removes the data folder
//   await app.stop({ keepData: true })  // then startTarnwick(net, { dir: app.dir }) restarts
//   await runDue(net, { dir })          // `tarnwick --run-due` there: { code, stdout, stderr }
//
// The binary is TARNWICK_BIN, or build/tarnwick of this checkout; TARNWICK_BIN_SYSTEM=windows
// says it is the Windows program (see binarySystem).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const tarnwickBinary = path.resolve(process.env.TARNWICK_BIN || path.join(here, '../../build/tarnwick'));
// 'windows' when the binary is the Windows program run under Wine, whose system messages are
// worded differently.
export const binarySystem = process.env.TARNWICK_BIN_SYSTEM || 'linux';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function request(port, method, urlPath, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request(
      { host: '127.0.0.1', port, method, path: urlPath, agent: false,
        headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {} },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
      },
    );
    req.on('error', reject);
    // Against the fake internet nothing should take long; a hang fails the step, not the run.
    req.setTimeout(120000, () => req.destroy(new Error(`${method} ${urlPath}: no answer in 120 s`)));
    req.end(data);
  });
}

// The caller's variables that never reach the program. The session bus among them: no
// notification of a test reaches the desktop of whoever runs it (notifications.js gives a bus
// of the test's own).
const ownVariables = /^(TARNWICK_|HTTPS?_PROXY$|ALL_PROXY$|NO_PROXY$|SSL_CERT_|CURL_CA_BUNDLE$|DISPLAY$|WAYLAND_DISPLAY$|DBUS_SESSION_BUS_ADDRESS$)/i;

function programEnvironment(fakeNet, dir, port, env) {
  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => !ownVariables.test(k)));
  return {
    ...base,
    HOME: dir,
    TARNWICK_DATA_DIR: dir,
    TARNWICK_PORT: String(port),
    TARNWICK_NO_BROWSER: '1',
    ...fakeNet.env,
    ...env,
  };
}

// `tarnwick --run-due` on the data folder `dir`, in the environment a started program gets:
// resolves to { code, stdout, stderr } once it exits.
export async function runDue(fakeNet, { dir, env = {} }) {
  const port = await freePort();
  const child = spawn(tarnwickBinary, ['--run-due'], { env: programEnvironment(fakeNet, dir, port, env), cwd: dir });
  const out = [];
  const err = [];
  child.stdout.on('data', (c) => out.push(c));
  child.stderr.on('data', (c) => err.push(c));
  const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
  const code = await new Promise((resolve) => child.on('close', (c) => resolve(c)));
  clearTimeout(timer);
  // The Windows program writes its lines as Windows text does, each ending in CR LF.
  const text = (chunks) => {
    const written = Buffer.concat(chunks).toString('utf8');
    return binarySystem === 'windows' ? written.replace(/\r\n/g, '\n') : written;
  };
  return { code, stdout: text(out), stderr: text(err) };
}

export async function startTarnwick(fakeNet, { env = {}, dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-e2e-')) } = {}) {
  const port = await freePort();
  const childEnv = programEnvironment(fakeNet, dir, port, env);
  const stderr = fs.openSync(path.join(dir, 'stderr.txt'), 'w');
  const child = spawn(tarnwickBinary, [], { env: childEnv, stdio: ['ignore', 'ignore', stderr], cwd: dir });
  fs.closeSync(stderr);
  let exited = null;
  child.on('exit', (code, signal) => {
    exited = { code, signal };
  });
  child.on('error', (error) => {
    exited = { error: error.message };
  });
  // A test run that ends early (a failed hook, a timeout) must not leave the program serving.
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);
  child.on('exit', () => process.off('exit', killOnExit));

  const app = {
    dir,
    port,
    baseURL: `http://127.0.0.1:${port}/`,
    get: (urlPath) => request(port, 'GET', urlPath),
    async api(urlPath, body = {}) {
      const answer = await request(port, 'POST', urlPath, body);
      if (answer.status !== 200) throw new Error(`${urlPath} answered ${answer.status}: ${answer.body}`);
      return JSON.parse(answer.body);
    },
    state: () => app.api('/api/state'),
    appLog: () => (fs.existsSync(path.join(dir, 'app.log')) ? fs.readFileSync(path.join(dir, 'app.log'), 'utf8') : ''),
    dataFile: () => JSON.parse(fs.readFileSync(path.join(dir, 'tarnwick_data.json'), 'utf8')),
    async stop({ keepData = false } = {}) {
      if (!exited && child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGKILL');
        await gone;
      }
      if (!keepData) fs.rmSync(dir, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + 20000;
  for (;;) {
    if (exited) {
      const log = fs.readFileSync(path.join(dir, 'stderr.txt'), 'utf8');
      throw new Error(`tarnwick exited (${JSON.stringify(exited)}) before answering: ${log}`);
    }
    try {
      const answer = await request(port, 'GET', '/api/state');
      if (answer.status === 200) return app;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await app.stop();
      throw new Error(`tarnwick did not answer on port ${port}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}
