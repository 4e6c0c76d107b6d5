// Helpers for tests of the page in a real browser: Debian's Chromium driven by playwright-core
// against the real tarnwick binary (../tarnwick.js), which reaches the outside only through the
// fake internet (../fake_internet.js).
//
//   const browser = await openBrowser();          // fresh profile, headless, no background traffic
//   const page = await browser.newPage({ width: 1280, height: 860 });
//   const app = await startSeeded(net, state);    // the binary over a data file written first
//   const calls = recordApiCalls(page);           // [{ path, body }] of every /api/ request
//   await screenshot(page, 'name');               // into TARNWICK_SCREENSHOT_DIR or a temp folder
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';

import { chromium } from 'playwright-core';

import { startTarnwick } from '../tarnwick.js';

// Without the background-networking flags Chromium tries to reach outside hosts.
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function chromiumExecutable() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found on PATH (Debian package chromium); set CHROMIUM to its path');
}

export async function openBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumExecutable(),
    headless: true,
    args: chromiumArgs,
    acceptDownloads: true,
    viewport: { width: 1280, height: 860 },
  });
  return {
    context,
    async newPage(viewport = { width: 1280, height: 860 }) {
      const page = await context.newPage();
      await page.setViewportSize(viewport);
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page of `browser` on the running program, once the whole state is drawn (a large
// state's first look, drawn before it, marks the counters busy).
export async function openPage(browser, app, viewport) {
  const page = await browser.newPage(viewport);
  await page.goto(app.baseURL);
  await page.waitForSelector('#stats:not([aria-busy]) .stat');
  return page;
}

// --- Seeded state: records in the data file format, every member present.

let nextLinkId = 1;

export function link(fields) {
  return {
    id: nextLinkId++,
    url: '',
    host: '',
    batchId: 0,
    batchName: '',
    targetUrl: '',
    verdict: 'unchecked',
    reasons: null,
    httpStatus: 0,
    finalUrl: '',
    status: 'queued',
    pingAttempts: 0,
    pingedAt: '',
    pingDetail: '',
    indexStatus: 'unknown',
    indexDetail: '',
    createdAt: '2025-03-07 14:05',
    ...fields,
    ...(fields.url && !fields.host ? { host: new URL(fields.url).host } : {}),
  };
}

// Without spreading: a benchmark's state holds more ids than a call can take as arguments.
const highest = (records) => records.reduce((top, r) => Math.max(top, r.id), 0);

export function dataFile({ links = [], batches = [], history = [] }) {
  return {
    nextId: Math.max(highest(links), ...history.map((g) => highest(g.links))) + 1,
    nextBatchId: highest(batches) + 1,
    nextGroupId: highest(history) + 1,
    links,
    batches,
    history,
    shortcutCreated: true,
  };
}

// The binary started over a data folder that already holds `state` as its data file.
export function startSeeded(net, state) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-seed-'));
  fs.writeFileSync(path.join(dir, 'tarnwick_data.json'), JSON.stringify(dataFile(state), null, 2));
  return startTarnwick(net, { dir });
}

// --- Observing the page

export function recordApiCalls(page) {
  const calls = [];
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (!u.pathname.startsWith('/api/')) return;
    const text = req.postData();
    calls.push({ path: u.pathname + u.search, method: req.method(), body: text ? JSON.parse(text) : undefined });
  });
  return calls;
}

// Holds every request to `pathname` (with the query `search` only, when given: '' for none)
// until release() is called; holding() tells how many wait, arrival(n) waits until the n-th
// has arrived.
export async function holdRequests(page, pathname, { search } = {}) {
  const waiting = [];
  let released = false;
  const matches = (u) => u.pathname === pathname && (search === undefined || u.search === search);
  await page.route(matches, (route) => {
    if (released) return route.continue();
    waiting.push(route);
  });
  return {
    holding: () => waiting.length,
    arrival: (n) => until(() => waiting.length >= n, `request ${n} to ${pathname}`),
    async release() {
      released = true;
      for (const route of waiting.splice(0)) await route.continue();
      await page.unroute(matches);
    },
  };
}

export async function until(condition, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Polls `read` until its value deep-equals `expected`; fails with the last value seen. The page
// shows a completion message before its reload has been drawn, so checks after it wait here.
export async function eventually(read, expected, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (isDeepStrictEqual(value, expected)) return;
    if (Date.now() > deadline) assert.deepEqual(value, expected);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export const screenshotDir =
  process.env.TARNWICK_SCREENSHOT_DIR || path.join(os.tmpdir(), 'tarnwick-screenshots');

export function screenshotPath(name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  return path.join(screenshotDir, `${name}.png`);
}

export async function screenshot(page, name, options = {}) {
  const file = screenshotPath(name);
  await page.screenshot({ path: file, ...options });
  return file;
}

// Visible text of the cells of every row of the queue table, one array per row.
export function queueRows(page) {
  return page.$$eval('#queueTable tbody tr', (rows) =>
    rows.map((r) => [...r.cells].map((c) => c.innerText.trim())));
}

export const msg = (page) => page.locator('#topMsg').innerText();
