// The first look: on its first load the page asks for the first queue links and the whole state
// at once, draws a large state's first rows before the whole state has come, with what needs
// every link marked as loading and the controls that act on every link, filter or search them
// disabled, and then takes the whole state without redrawing the rows it drew. A small state's
// first look is the state itself, and never shows a loading mark.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import {
  eventually, holdRequests, link, openBrowser, queueRows, recordApiCalls, screenshot, startSeeded, until,
} from './browser.js';
import { seededState } from './seeded.js';

let net;
let browser;
before(async () => {
  [net, browser] = await Promise.all([startFakeInternet(), openBrowser()]);
});
after(async () => {
  await browser?.close();
  await net?.stop();
});

const QUEUE = 1000;
const HISTORY = 300;
const queueURL = (i) => `https://q${i % 5}.example/post/${i}`;

// Every 4th queue link indexable, every 10th from the 5th already indexed and indexed; history
// links indexed every other one.
function largeState() {
  const batches = [{ id: 1, name: 'Big list', watch: { days: 7, nextAt: '2099-01-01 00:00' } }, { id: 2, name: 'Other list' }];
  const links = Array.from({ length: QUEUE }, (_, i) => link({ batchId: 1 + (i % 2), batchName: i % 2 ? 'Other list' : 'Big list',
    url: queueURL(i),
    ...(i % 4 === 0 ? { verdict: 'indexable', reasons: ['All checks passed'] } : {}),
    ...(i % 10 === 5 ? { verdict: 'already_indexed', indexStatus: 'indexed' } : {}) }));
  const history = [{ id: 1, name: 'Archived posts', archivedAt: '2025-02-01 09:30',
    links: Array.from({ length: HISTORY }, (_, i) => link({ batchId: 9, batchName: 'Archived posts',
      url: `https://h.example/old/${i}`, ...(i % 2 ? { indexStatus: 'indexed' } : {}) })) }];
  return { links, batches, history };
}

const tiles = (page) => page.$$eval('#stats .stat', (ts) => ts.map((t) => t.innerText.replace(/\s+/g, ' ').trim()));
const drawnURLs = (page) => page.$$eval('#queueTable tbody tr', (rows) => rows.map((r) => r.cells[0].innerText.split('\n')[0]));
const text = (page, selector) => page.locator(selector).innerText();

// The controls that act on every link, filter or search them, and whether each is disabled.
const everyLinkControls = (page) => page.evaluate(() => [
  '#btnTopIndex', '#btnStepIndex', '#btnTopStatus', '#searchBox', '#filterSel', '#findBox', '#chips .chip',
  '#chips select', '[data-act="copy"]', '[data-act="archive"]', '[data-act="delete-queue"]', '[data-act="download"]',
].map((selector) => [selector, [...document.querySelectorAll(selector)].map((el) => el.disabled)]));

// Installed before the page's script: whether a loading mark was ever in the document.
function watchForLoadingMarks() {
  window.loadingMarkSeen = false;
  const look = () => {
    if (document.querySelector('[aria-busy], .num.loading') || document.body.innerText.includes('\u2026')) {
      window.loadingMarkSeen = true;
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

describe('a large state', () => {
  const state = largeState();
  let app;
  before(async () => {
    app = await startSeeded(net, state);
  });
  after(async () => {
    await app?.stop();
  });

  it('draws its first rows with the loading marks while the whole state is on its way, then the whole state', async () => {
    const page = await browser.newPage({ width: 1600, height: 1000 });
    try {
      const calls = recordApiCalls(page);
      const whole = await holdRequests(page, '/api/state', { search: '' });
      await page.goto(app.baseURL);
      await page.waitForSelector('#queueTable tbody tr');
      // Both were asked for before either was drawn.
      assert.deepEqual(calls.map((c) => c.path).filter((p) => p.startsWith('/api/state')).sort(),
        ['/api/state', '/api/state?first=200']);
      assert.equal(whole.holding(), 1);

      const first = await drawnURLs(page);
      assert.ok(first.length > 3 && first.length <= 200, `${first.length} rows drawn`);
      assert.deepEqual(first, first.map((_, i) => queueURL(i)), 'the first links, in queue order');
      assert.deepEqual(await tiles(page), ['1000 Total in queue', '… Indexable', '… Not Indexable', '… Already Indexed',
        '… Submitted', '… Indexed (all)']);
      for (const id of ['#btnTopIndex', '#btnStepIndex']) assert.equal(await text(page, id), 'INDEX NOW (…)');
      assert.equal(await text(page, '#indexHint'), 'Loading…');
      for (const region of ['#indexedList', '#historyBox', '#changesList']) {
        assert.equal(await text(page, region), 'Loading…', region);
      }
      for (const [selector, disabled] of await everyLinkControls(page)) {
        assert.ok(disabled.length > 0, `${selector} is in the page`);
        assert.ok(disabled.every(Boolean), `${selector} disabled: ${disabled}`);
      }
      // The lists are all there, and adding or re-checking one link need not wait.
      assert.deepEqual(await page.$$eval('#chips .chip', (cs) => cs.map((c) => c.textContent)), ['All lists', 'Big list', 'Other list']);
      assert.equal(await page.locator('#btnAdd').isEnabled(), true);
      assert.equal(await page.locator('#queueTable [data-act="recheck"]').first().isEnabled(), true);

      for (const viewport of [{ width: 1600, height: 1000 }, { width: 400, height: 800 }]) {
        await page.setViewportSize(viewport);
        await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
        await screenshot(page, `first-look-${viewport.width}`);
        await page.locator('#searchBox').scrollIntoViewIfNeeded();
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await screenshot(page, `first-look-queue-${viewport.width}`);
        const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
        assert.ok(widths[0] <= widths[1], `no sideways scrolling at ${viewport.width}: ${widths}`);
      }
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.waitForSelector('#queueTable tbody tr');

      await page.evaluate(() => { window.firstRowBefore = document.querySelector('#queueTable tbody tr'); });
      await whole.release();
      await page.waitForSelector('#stats:not([aria-busy]) .stat');

      // 250 indexable, 100 already indexed; indexed: those 100 and 150 in history.
      assert.deepEqual(await tiles(page), ['1000 Total in queue', '250 Indexable', '0 Not Indexable', '100 Already Indexed',
        '0 Submitted', '250 Indexed (all)']);
      for (const id of ['#btnTopIndex', '#btnStepIndex']) assert.equal(await text(page, id), 'INDEX NOW (250)');
      assert.equal(await text(page, '#indexHint'), '250 link(s) ready - one click submits them one by one.');
      assert.equal(await page.evaluate(() => window._indexedUrls.length), 250);
      assert.equal(await page.locator('#historyBox .counts').textContent(),
        'Archived: 2025-02-01 09:30 | Total: 300 | Sent for indexing: 0 | Indexed: 150 | Sent but not indexed yet: 0 | Not indexable: 0');
      assert.equal(await page.evaluate(() => document.querySelector('#queueTable tbody tr') === window.firstRowBefore), true,
        'the rows drawn from the first look stay');
      assert.equal(await page.evaluate(() => document.querySelector('[aria-busy]')), null);
      for (const [selector, disabled] of await everyLinkControls(page)) {
        if (selector === '#btnTopStatus') continue; // nothing was submitted
        assert.ok(disabled.every((d) => !d), `${selector} enabled: ${disabled}`);
      }
      await page.locator('#changesCard').scrollIntoViewIfNeeded();
      await eventually(() => text(page, '#changesList'), 'No changes yet.');

      // The whole queue is in reach: Find a URL finds a link far beyond the first look.
      await page.fill('#findBox', '/post/999');
      assert.deepEqual((await queueRows(page)).map((r) => r[0].split('\n')[0]), [queueURL(999)]);
      await page.fill('#findBox', '');
      await screenshot(page, 'first-look-whole-1600');
    } finally {
      await page.close();
    }
  });

  it('never takes a first look that comes after the whole state', async () => {
    const page = await browser.newPage({ width: 1280, height: 860 });
    try {
      const look = await holdRequests(page, '/api/state', { search: '?first=200' });
      await page.goto(app.baseURL);
      await page.waitForSelector('#stats:not([aria-busy]) .stat');
      await page.fill('#searchBox', 'q3.example');
      const shown = await drawnURLs(page);
      await look.arrival(1);
      const done = page.waitForEvent('requestfinished', (r) => r.url().includes('/api/state?first='));
      await look.release();
      await done;
      // The answer is read and refused: the page keeps its whole state and the user's search.
      await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 50)));
      assert.equal(await page.evaluate(() => document.querySelector('[aria-busy], .num.loading')), null);
      assert.equal((await tiles(page))[1], '250 Indexable');
      assert.deepEqual((await drawnURLs(page)).slice(0, 5), shown.slice(0, 5));
      assert.equal(await page.locator('#searchBox').inputValue(), 'q3.example');
      assert.equal(await page.locator('#searchBox').isEnabled(), true);
      assert.match(await page.locator('#historyBox .counts').textContent(), /\| Total: 300 \|/);
    } finally {
      await page.close();
    }
  });
});

describe('a small state', () => {
  const { state } = seededState();
  let app;
  before(async () => {
    app = await startSeeded(net, state);
  });
  after(async () => {
    await app?.stop();
  });

  for (const width of [1600, 400]) {
    it(`is drawn whole from its first look and never shows a loading mark, at ${width} pixels wide`, async () => {
      const page = await browser.newPage({ width, height: 900 });
      try {
        await page.addInitScript(watchForLoadingMarks);
        const whole = await holdRequests(page, '/api/state', { search: '' });
        await page.goto(app.baseURL);
        // With the whole state's own request held, the first look draws everything.
        await page.waitForSelector('#historyBox .group');
        await until(() => whole.holding() === 1, 'the whole state asked for');
        assert.deepEqual(await tiles(page), ['8 Total in queue', '5 Indexable', '1 Not Indexable', '1 Already Indexed',
          '3 Submitted', '6 Indexed (all)']);
        assert.equal(await text(page, '#btnTopIndex'), 'INDEX NOW (2)');
        assert.equal(await page.locator('#searchBox').isEnabled(), true);
        assert.equal((await queueRows(page)).length, 8);
        await whole.release();
        await page.locator('#changesCard').scrollIntoViewIfNeeded();
        await page.waitForSelector('#changesList .empty');
        assert.equal(await page.evaluate(() => window.loadingMarkSeen), false);
      } finally {
        await page.close();
      }
    });
  }
});
