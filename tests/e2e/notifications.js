// A desktop's notification service for tests of the real tarnwick binary: a session bus of the
// test's own (dbus-daemon over tests/support/private_session_bus.conf, which starts no service
// on demand) and on it tests/support/notification_recorder.py owning
// org.freedesktop.Notifications, which records every notification it is sent.
//
//   const desktop = await startNotifications();
//   const app = await startTarnwick(net, { env: desktop.env });  // DBUS_SESSION_BUS_ADDRESS
//   desktop.address              the bus's D-Bus address
//   desktop.records()            the Notify calls answered, oldest first:
//                                [{ app, replacesId, icon, summary, body, actions, hints, timeout }]
//   await desktop.stopService()  the service killed; the bus stays, without it
//   await desktop.stop()         both ended, the folder removed
//
// startNotifications({ service: false }) starts the bus alone.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const support = path.join(path.dirname(fileURLToPath(import.meta.url)), '../support');
const busConfig = path.join(support, 'private_session_bus.conf');
const recorderScript = path.join(support, 'notification_recorder.py');
// Debian's python3, which has the GObject bindings (a python3 earlier on PATH may not).
const python = '/usr/bin/python3';

function startProcess(command, args, logFile) {
  const log = fs.openSync(logFile, 'w');
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', log] });
  fs.closeSync(log);
  const state = { child, exited: null };
  child.on('exit', (code, signal) => {
    state.exited = { code, signal };
  });
  child.on('error', (error) => {
    state.exited = { error: error.message };
  });
  // A test run that ends early must not leave them running.
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);
  child.on('exit', () => process.off('exit', killOnExit));
  return state;
}

async function end(state) {
  if (state.exited || state.child.exitCode !== null || state.child.signalCode !== null) return;
  const gone = new Promise((resolve) => state.child.once('exit', resolve));
  state.child.kill('SIGKILL');
  await gone;
}

// Waits until `file` exists; fails as soon as the process that should make it has ended.
async function waitForFile(file, state, what, logFile) {
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(file)) {
    if (state.exited || Date.now() > deadline) {
      await end(state);
      throw new Error(`${what} did not start (${JSON.stringify(state.exited)}): ${fs.readFileSync(logFile, 'utf8')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function startNotifications({ service = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bus-'));
  const socket = path.join(dir, 'bus');
  const address = `unix:path=${socket}`;
  const recordFile = path.join(dir, 'notifications.jsonl');

  const daemonLog = path.join(dir, 'dbus-daemon.log');
  const daemon = startProcess('dbus-daemon', [`--config-file=${busConfig}`, `--address=${address}`, '--nofork'], daemonLog);
  await waitForFile(socket, daemon, 'dbus-daemon', daemonLog);
  let recorder = null;
  if (service) {
    const recorderLog = path.join(dir, 'recorder.log');
    recorder = startProcess(python, [recorderScript, address, recordFile], recorderLog);
    try {
      await waitForFile(recordFile, recorder, 'the notification recorder', recorderLog);
    } catch (error) {
      await end(daemon);
      throw error;
    }
  }

  return {
    address,
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    records() {
      if (!fs.existsSync(recordFile)) return [];
      return fs.readFileSync(recordFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stopService() {
      if (recorder) await end(recorder);
    },
    async stop() {
      if (recorder) await end(recorder);
      await end(daemon);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
