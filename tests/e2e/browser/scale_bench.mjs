// Benchmark: the page over a large state, in Debian's Chromium against the real binary started on
// a data folder seeded with that state. Prints figures beside their goals and beside the figures
// of the page that drew every row; asserts nothing.
//
//   node tests/e2e/browser/scale_bench.mjs [queue+history ...]    (default: 10000+50000 100000+100000)
//
// Each size is measured twice in the same run: plain (no link has a watch or changes, no list or
// group is watched) and badged (every link has a watch badge, as below), each figure of the two
// side by side with their ratio badged / plain. Watch should cost the page next to nothing: no
// ratio above 1.10.
//
// For each size and kind: navigation → first queue rows drawn (from the first look, for a large
// state), navigation → the whole state drawn (the counters with their numbers), the JS heap (after a collection) and the
// elements in the document, scrolling the queue to its end, three filter changes, adding one URL
// until its row is drawn (the first change after the start) and then five more (their median), and a check of 600 pages against the fake internet, during which the
// main thread's long tasks (PerformanceObserver 'longtask') and the progress line are recorded.
// History links come in groups of 1,000, as lists archived one by one.
//
// Figures of tens of milliseconds move by more than a tenth from one load to the next, so each
// kind of state is measured in several rounds (ROUNDS, 5 unless TARNWICK_BENCH_ROUNDS says), each
// on a fresh program and page, and every figure printed is the median of its rounds: each round
// draws its rows, filters and adds for the first time, as a user's first scroll does, so
// repeating does not let a later round reuse what an earlier one drew. The 600-page check runs in
// the last round only: its figures are those of one check of several seconds.
// TARNWICK_BIN chooses the binary, so the same run measures an older page too.
import { startFakeInternet } from '../fake_internet.js';
import { link, openBrowser, startSeeded } from './browser.js';

const sizes = (process.argv.length > 2 ? process.argv.slice(2) : ['10000+50000', '100000+100000'])
  .map((s) => s.split('+').map(Number));

const ROUNDS = Math.max(1, Number(process.env.TARNWICK_BENCH_ROUNDS) || 5);
const GOALS = { firstRows: 1000, addOne: 150, filter: 100, heapMB: 150, longTask: 50 };
// Measured in the same Chromium with the page that drew every row, for the sizes it was measured at.
const REPORTED_BEFORE = {
  '100+500': { firstRows: 230, elements: 4942, heapMB: 2.8, addOne: 350, filter: 190 },
  '1000+5000': { firstRows: 570, elements: 46342, heapMB: 10, filter: 260 },
  '10000+50000': { firstRows: 1700, elements: 460342, heapMB: 127, addOne: 2300, filter: 1400 },
  '100000+100000': { note: 'froze for seconds at every poll' },
};

const KINDS = [
  { verdict: 'unchecked' },
  { verdict: 'indexable', reasons: ['All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, and not yet indexed'] },
  { verdict: 'not_indexable', reasons: ['Dead link - HTTP 404 (page not found)', 'Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)'] },
  { verdict: 'already_indexed', reasons: ['Already indexed - this URL already appears in search results, so it does not need pinging'], indexStatus: 'indexed' },
  { verdict: 'indexable', reasons: ['All checks passed'], status: 'pinged', pingedAt: '2025-03-07 14:05',
    pingDetail: 'Submitted — your URL will be indexed as soon as possible.', indexStatus: 'not_indexed',
    indexDetail: 'Not indexed yet — your URL will be indexed as soon as possible. Please check again later.' },
];

// Every link carries a watch badge and one link in ten has changes. One list and every group
// are watched (never due while the benchmark runs): the watch controls of more watched chips push
// the queue table beyond the reach of the first draw at 860 px, which then has no rows to time.
const WATCHED = { days: 7, nextAt: '2099-01-01 00:00' };
const WATCHES = [
  { state: 'ok', since: '2026-11-01 08:00', checkedAt: '2026-12-05 08:00', misses: 0, cause: '' },
  { state: 'missing', since: '2026-12-05 08:00', checkedAt: '2026-12-05 08:00', misses: 1, cause: '' },
  { state: 'lost', since: '2026-12-03 10:00', checkedAt: '2026-12-05 08:00', misses: 2, cause: '' },
  { state: 'gone', since: '2026-12-02 09:00', checkedAt: '2026-12-05 08:00', misses: 3, cause: '' },
  { state: 'unverified', since: '2026-12-05 08:00', checkedAt: '2026-12-05 08:00', misses: 0, cause: 'Timed out after 20 seconds' },
];
const CHANGES = [{ at: '2026-12-03 10:00', kind: 'lost', from: 'missing', to: 'lost' }];
const watched = (i) => ({ watch: WATCHES[i % WATCHES.length], ...(i % 10 === 2 ? { changes: CHANGES } : {}) });

function bigState(queueCount, historyCount) {
  const batches = Array.from({ length: 10 }, (_, i) => ({ id: i + 1, name: `List ${i + 1} - 2025-03-07 14:05`,
    ...(i < 1 ? { watch: WATCHED } : {}) }));
  const links = Array.from({ length: queueCount }, (_, i) => {
    const batch = batches[i % batches.length];
    return link({ ...KINDS[i % KINDS.length], batchId: batch.id, batchName: batch.name,
      url: `https://site${i % 97}.example/blog/${i}/a-post-with-a-backlink?ref=${i}`, ...watched(i) });
  });
  const history = [];
  for (let g = 0; g * 1000 < historyCount; g++) {
    const name = `Old list ${g + 1}`;
    history.push({ id: g + 1, name, archivedAt: '2025-02-01 09:30',
      links: Array.from({ length: Math.min(1000, historyCount - g * 1000) }, (_, i) =>
        link({ ...KINDS[i % KINDS.length], batchId: 1000 + g, batchName: name, url: `https://old${g}.example/p/${i}`, ...watched(i) })),
      watch: WATCHED });
  }
  return { links, batches, history };
}

// The same state with every watch member left out: the same ids, URLs and texts.
function plainOf({ links, batches, history }) {
  const bare = ({ watch, changes, ...rest }) => rest;
  return { links: links.map(bare), batches: batches.map(bare),
    history: history.map((g) => ({ ...bare(g), links: g.links.map(bare) })) };
}

// Installed before the page's own script: when the first queue row appears and the frame after
// it, the same for the counters with their numbers (the whole state drawn), every long task, and
// every change of the progress line.
function observePage() {
  window.__bench = { firstRows: null, wholeDrawn: null, longTasks: [], progress: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  const watch = new MutationObserver(() => {
    if (window.__bench.firstRows === null && document.querySelector('#queueTable tbody tr')) {
      window.__bench.firstRows = -1;
      requestAnimationFrame(() => { window.__bench.firstRows = performance.now(); });
    }
    if (window.__bench.wholeDrawn === null && document.querySelector('#stats:not([aria-busy]) .stat')) {
      window.__bench.wholeDrawn = -1;
      requestAnimationFrame(() => { window.__bench.wholeDrawn = performance.now(); });
    }
    const text = document.querySelector('#checkProgress .ptext');
    const shown = text && !document.getElementById('checkProgress').hidden ? text.textContent : null;
    const seen = window.__bench.progress;
    if (shown !== null && (seen.length === 0 || seen.at(-1).text !== shown)) seen.push({ at: performance.now(), text: shown });
  });
  document.addEventListener('DOMContentLoaded', () =>
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true }));
}

async function until(page, fn, arg, timeout = 300000) {
  await page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

async function heapAndElements(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  return { heapMB: usedSize / 1e6, elements };
}

// Milliseconds from a change of the page's controls to the frame that shows its result.
async function filterChanges(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const timed = async (change) => {
      await frame();
      const t = performance.now();
      change();
      await frame();
      return performance.now() - t;
    };
    const select = document.getElementById('filterSel');
    const search = document.getElementById('searchBox');
    const setFilter = (v) => { select.value = v; select.dispatchEvent(new Event('change', { bubbles: true })); };
    const setSearch = (v) => { search.value = v; search.dispatchEvent(new Event('input', { bubbles: true })); };
    const out = {};
    out['filter All statuses → Indexable'] = await timed(() => setFilter('indexable'));
    out['filter Indexable → All statuses'] = await timed(() => setFilter('all'));
    out['search "site7.example/"'] = await timed(() => setSearch('site7.example/'));
    out['search cleared'] = await timed(() => setSearch(''));
    return out;
  });
}

// Scrolls the queue to its end (its own box, brought below the sticky top bar first, or the
// window when the table is part of the page) and tells whether the last link's row is then
// inside the visible part.
async function scrollToEnd(page, lastURL) {
  return page.evaluate(async (url) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const box = document.querySelector('#queueTable .vscroll.long');
    if (box) {
      const bar = document.querySelector('.topbar');
      const stuckBottom = parseFloat(getComputedStyle(bar).top) + bar.offsetHeight;
      window.scrollTo({ top: box.getBoundingClientRect().top + window.scrollY - stuckBottom - 8, behavior: 'instant' });
      await frame();
    }
    const t = performance.now();
    for (let i = 0; i < 20; i++) {
      if (box) box.scrollTop = box.scrollHeight;
      else window.scrollTo({ top: document.querySelector('#queueTable').getBoundingClientRect().bottom + window.scrollY - innerHeight, behavior: 'instant' });
      await frame();
      const cells = document.querySelectorAll('#queueTable tbody td.url');
      const last = [...cells].reverse().find((c) => c.textContent.startsWith(url));
      if (!last) continue;
      const r = last.getBoundingClientRect();
      const view = box ? box.getBoundingClientRect() : { top: 0, bottom: innerHeight };
      const inside = r.top >= view.top - 1 && r.bottom <= view.bottom + 1 && r.top >= 0 && r.bottom <= innerHeight;
      if (inside) return { shown: true, ms: performance.now() - t, frames: i + 1 };
    }
    return { shown: false, ms: performance.now() - t };
  }, lastURL);
}

// Clicks Add + Check with `text` in the box and resolves to the milliseconds until `url`'s row
// is in the document and a frame has been drawn with it, and until the server answered the add
// and the first state request after it (from the browser's resource timing).
async function addAndTime(page, text, url) {
  return page.evaluate(async ({ text, url }) => {
    document.getElementById('urlsText').value = text;
    const drawn = new Promise((resolve) => {
      const has = () => [...document.querySelectorAll('#queueTable tbody td.url')].some((c) => c.textContent.startsWith(url));
      const mo = new MutationObserver(() => {
        if (!has()) return;
        mo.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      mo.observe(document.getElementById('queueTable'), { subtree: true, childList: true });
    });
    const t = performance.now();
    document.getElementById('btnAdd').click();
    const ms = (await drawn) - t;
    const after = performance.getEntriesByType('resource').filter((e) => e.startTime >= t);
    const add = after.find((e) => e.name.includes('/api/add'));
    const state = after.find((e) => e.name.includes('/api/state'));
    return { ms, addAnswered: add && add.responseEnd - t, stateAnswered: state && state.responseEnd - t };
  }, { text, url });
}

const fmtMs = (ms) => (ms === undefined || ms === null ? '-' : ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${Math.round(ms)} ms`);
const fmtMB = (mb) => (mb === undefined ? '-' : `${mb.toFixed(1)} MB`);
const fmtCount = (n) => (n === undefined ? '-' : n.toLocaleString('en'));

// One figure of both kinds of state: shown by `fmt`, and compared when both are numbers (a ratio
// of figures that are nearly nothing, under 5 ms or 5 elements, says nothing and is left out).
function line(name, plain, badged, fmt, goal, before) {
  const ratio = typeof plain === 'number' && typeof badged === 'number' && Math.max(plain, badged) >= 5
    ? (badged / plain).toFixed(2) : '-';
  const cell = (v) => String(typeof v === 'number' || v === undefined || v === null ? fmt(v) : v);
  console.log(`  ${name.padEnd(44)} ${cell(plain).padStart(11)} ${cell(badged).padStart(11)} ${ratio.padStart(6)}` +
    `   goal ${String(goal ?? '-').padStart(9)}   before ${before ?? '-'}`);
}

// The figures of one round: a fresh program and page over `state`, from navigation to the
// second add; with `check`, the 600-page check and the heap after it too.
async function measureRound(net, browser, state, check) {
  const app = await startSeeded(net, state);
  const page = await browser.newPage({ width: 1280, height: 860 });
  const cdp = await page.context().newCDPSession(page);
  const f = {};
  try {
    await page.addInitScript(observePage);
    await page.goto(app.baseURL, { timeout: 600000 });
    await until(page, () => window.__bench.firstRows > 0);
    f.firstRows = await page.evaluate(() => window.__bench.firstRows);
    // The counters with their numbers, not the marks of a first look.
    await until(page, () => window.__bench.wholeDrawn > 0 &&
      document.querySelectorAll('#stats:not([aria-busy]) .stat').length === 6);
    f.wholeDrawn = await page.evaluate(() => window.__bench.wholeDrawn);
    [f.firstLookArrived, f.stateArrived] = await page.evaluate(() => {
      const ends = (query) => performance.getEntriesByType('resource')
        .find((e) => new URL(e.name).pathname === '/api/state' && new URL(e.name).search === query)?.responseEnd;
      return [ends('?first=200'), ends('')];
    });
    await page.evaluate(nextFrame);
    f.loaded = await heapAndElements(page, cdp);
    // A user scrolls, filters or adds after looking at the page a moment: by then the page's own
    // work after a large load (the texts shared in slices, the collector after the parse) is
    // done, and each figure is that action's, not whichever of that work it met.
    await page.waitForTimeout(2000);
    f.end = await scrollToEnd(page, state.links.at(-1).url);
    f.filters = await filterChanges(page);

    const oneURL = 'https://one.added.example/just-this-post';
    net.page(oneURL, { status: 200, body: '<!DOCTYPE html><html><body><p>A post.</p></body></html>' });
    await page.fill('#listName', 'One more');
    f.addOne = await addAndTime(page, oneURL, oneURL);
    await until(page, () => document.getElementById('topMsg').textContent.startsWith('Check complete'));
    // The first change after the start also writes the first data file of this process, whose
    // pages the system has yet to hand out; the next adds show what a change costs from then on.
    // They are five, their median taken: a row is timed at the frame that shows it, so one add
    // moves by up to a frame either way.
    const others = [];
    for (let i = 0; i < 5; i++) {
      const anotherURL = `https://one.added.example/and-one-more-${i}`;
      net.page(anotherURL, { status: 200, body: '<!DOCTYPE html><html><body><p>A post.</p></body></html>' });
      await page.fill('#listName', 'One more again');
      others.push(await addAndTime(page, anotherURL, anotherURL));
      await until(page, () => document.getElementById('topMsg').textContent.startsWith('Check complete'));
    }
    f.addAnother = medianOf(others);
    if (check) {
      f.check = await checkSixHundred(net, page);
      f.after = await heapAndElements(page, cdp);
    }
  } finally {
    await cdp.detach().catch(() => {});
    await page.close();
    await app.stop();
  }
  return f;
}

// 600 pages on 60 hosts, each answering after 60 ms: the check takes several seconds.
async function checkSixHundred(net, page) {
  const urls = Array.from({ length: 600 }, (_, i) => `https://check${i % 60}.example/page/${i}`);
  for (const u of urls) net.page(u, { status: 200, delayMs: 60, body: '<!DOCTYPE html><html><body><p>A post.</p></body></html>' });
  await page.fill('#listName', 'Six hundred');
  await page.fill('#urlsText', urls.join('\n'));
  const started = await page.evaluate(() => {
    window.__bench.progress = [];
    document.getElementById('btnAdd').click();
    return performance.now();
  });
  await until(page, () => document.getElementById('topMsg').textContent.startsWith('Check complete'));
  const run = await page.evaluate((since) => ({
    ended: performance.now(),
    longTasks: window.__bench.longTasks.filter((t) => t.start >= since),
    progress: window.__bench.progress,
  }), started);
  const gaps = run.progress.slice(1).map((p, i) => p.at - run.progress[i].at);
  return {
    ms: run.ended - started,
    over50: run.longTasks.filter((t) => t.duration > GOALS.longTask).length,
    longest: run.longTasks.reduce((m, t) => Math.max(m, t.duration), 0),
    texts: run.progress.length,
    gap: gaps.length ? Math.max(...gaps) : undefined,
    sample: `${run.progress.map((p) => p.text).slice(0, 4).join(', ')} ... ${run.progress.at(-1)?.text ?? ''}`,
  };
}

// The rounds' figures as one: each number the median of its rounds, a truth only when it held in
// every round (a last link shown in every round), anything else the first round's.
function medianOf(values) {
  const first = values[0];
  if (typeof first === 'number') {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
  if (typeof first === 'boolean') return values.every(Boolean);
  if (first === null || typeof first !== 'object') return first;
  const out = {};
  for (const k of Object.keys(first)) {
    const present = values.map((v) => v[k]).filter((v) => v !== undefined && v !== null);
    out[k] = present.length === values.length ? medianOf(present) : first[k];
  }
  return out;
}

// Every figure of one state: the medians of ROUNDS rounds, the check only in the last one.
async function measure(net, browser, state) {
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) rounds.push(await measureRound(net, browser, state, r === ROUNDS - 1));
  const f = medianOf(rounds);
  f.check = rounds.at(-1).check;
  f.after = rounds.at(-1).after;
  return f;
}

function report(queueCount, historyCount, groupCount, plain, badged) {
  const before = REPORTED_BEFORE[`${queueCount}+${historyCount}`] || {};
  const both = (name, pick, fmt, goal, was) => line(name, pick(plain), pick(badged), fmt, goal, was);
  console.log(`\n${queueCount.toLocaleString('en')} queue + ${historyCount.toLocaleString('en')} history links ` +
    `(${groupCount} groups), 1280×860, medians of ${ROUNDS} rounds:`);
  if (before.note) console.log(`  (before: ${before.note})`);
  console.log(`  ${''.padEnd(44)} ${'plain'.padStart(11)} ${'badged'.padStart(11)} ${'ratio'.padStart(6)}`);
  both('navigation → first rows drawn', (f) => f.firstRows, fmtMs, fmtMs(GOALS.firstRows), fmtMs(before.firstRows));
  both('  of which: the first look arrived after', (f) => f.firstLookArrived, fmtMs, '-');
  both('navigation → whole state drawn', (f) => f.wholeDrawn, fmtMs, '-');
  both('  of which: the state\'s bytes arrived after', (f) => f.stateArrived, fmtMs, '-');
  both('JS heap after load', (f) => f.loaded.heapMB, fmtMB, `${GOALS.heapMB} MB`, before.heapMB && `${before.heapMB} MB`);
  both('elements in the document', (f) => f.loaded.elements, fmtCount, '-', before.elements?.toLocaleString('en'));
  both('scroll the queue to its end: last link shown', (f) => (f.end.shown ? `yes, ${fmtMs(f.end.ms)}` : 'NO'), String, 'yes');
  both('  scroll: time until shown', (f) => (f.end.shown ? f.end.ms : undefined), fmtMs, '-');
  for (const name of Object.keys(plain.filters)) {
    both(name, (f) => f.filters[name], fmtMs, fmtMs(GOALS.filter), name.startsWith('filter All') ? fmtMs(before.filter) : undefined);
  }
  both('add one URL → its row drawn', (f) => f.addOne.ms, fmtMs, fmtMs(GOALS.addOne), fmtMs(before.addOne));
  both('  of which: /api/add answered after', (f) => f.addOne.addAnswered, fmtMs, '-');
  both('  of which: the next state answer came after', (f) => f.addOne.stateAnswered, fmtMs, '-');
  both('add another URL → its row drawn (median of 5)', (f) => f.addAnother.ms, fmtMs, fmtMs(GOALS.addOne));
  both('  of which: /api/add answered after', (f) => f.addAnother.addAnswered, fmtMs, '-');
  both('600-page check: its duration', (f) => f.check.ms, fmtMs, '-');
  both('  main-thread tasks over 50 ms', (f) => `${f.check.over50}`, String, '0');
  both('  longest main-thread task', (f) => f.check.longest, fmtMs, `≤ ${GOALS.longTask} ms`);
  both('  progress line: distinct texts shown', (f) => `${f.check.texts}`, String, '-');
  both('  progress line: longest time without a move', (f) => f.check.gap, fmtMs, '≤ 1 s');
  console.log(`  progress line (plain): ${plain.check.sample}`);
  console.log(`  progress line (badged): ${badged.check.sample}`);
  both('JS heap after the check', (f) => f.after.heapMB, fmtMB, `${GOALS.heapMB} MB`);
  both('elements in the document after the check', (f) => f.after.elements, fmtCount, '-');
}

const net = await startFakeInternet();
const browser = await openBrowser();
try {
  for (const [queueCount, historyCount] of sizes) {
    const badgedState = bigState(queueCount, historyCount);
    const plain = await measure(net, browser, plainOf(badgedState));
    const badged = await measure(net, browser, badgedState);
    report(queueCount, historyCount, badgedState.history.length, plain, badged);
  }
} finally {
  await browser.close();
  await net.stop();
}
