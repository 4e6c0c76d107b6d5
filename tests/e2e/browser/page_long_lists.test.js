// Long lists: the queue table, a history group's table and the indexed list draw only the rows in
// and near their box's view, and scrolling draws the others; "Find a URL" reaches the rows that
// are not drawn, in the queue and in history; the page asks for the changes since the version it
// holds and merges a change answer link by link, leaving the rows of other links as they are,
// while a whole state replaces everything.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import { eventually, link, openBrowser, openPage, queueRows, recordApiCalls, screenshot, startSeeded } from './browser.js';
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

const QUEUE = 2000;
const queueURL = (i) => `https://q${i % 7}.example/post/${i}`;
const historyURL = (i) => `https://h.example/old/${i}`;
// One queue link and one history link far from the top carry a text no other URL has.
const NEEDLE_AT = 1500;
const needleURL = 'https://q.example/post/Needle-1500';
const needleHistoryURL = 'https://h.example/old/needle-3';

function longState() {
  const batches = [{ id: 1, name: 'Big list' }];
  const queued = { batchId: 1, batchName: 'Big list' };
  const links = Array.from({ length: QUEUE }, (_, i) =>
    link({ ...queued, url: i === NEEDLE_AT ? needleURL : queueURL(i),
      ...(i % 4 === 0 ? { verdict: 'indexable', reasons: ['All checks passed'] } : {}),
      ...(i % 10 === 5 ? { verdict: 'already_indexed', indexStatus: 'indexed' } : {}) }));
  const old = (name, count, urlOf) => Array.from({ length: count }, (_, i) =>
    link({ batchId: 9, batchName: name, url: urlOf(i), ...(i % 2 ? { indexStatus: 'indexed' } : {}) }));
  const history = [
    { id: 1, name: 'Archived posts', archivedAt: '2025-02-01 09:30', links: old('Archived posts', 600, historyURL) },
    { id: 2, name: 'Small list', archivedAt: '2025-02-02 10:00',
      links: old('Small list', 5, (i) => (i === 3 ? needleHistoryURL : `https://small.example/${i}`)) },
  ];
  return { links, batches, history };
}

// URLs of the drawn rows of one table (the URL cell's first line).
const drawnURLs = (page, selector) => page.$$eval(`${selector} tbody tr`, (rows) =>
  rows.map((r) => r.cells[0].innerText.split('\n')[0]));

// Scrolls a box to `top` (or its end) and waits until the rows for that position are drawn.
async function scrollBox(page, selector, top) {
  await page.$eval(selector, (box, top) => { box.scrollTop = top === 'end' ? box.scrollHeight : top; }, top);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Scrolls the window so that `selector` starts just below the sticky top bar, as the user sees it.
const bringUnderTopBar = (page, selector) => page.$eval(selector, (el) => {
  const stuckBottom = parseFloat(getComputedStyle(document.querySelector('.topbar')).top) +
    document.querySelector('.topbar').offsetHeight;
  window.scrollTo({ top: el.getBoundingClientRect().top + window.scrollY - stuckBottom - 8, behavior: 'instant' });
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
});

// The rows of `selector`'s box that are at least partly inside the box's visible part.
const visibleURLs = (page, selector) => page.$eval(selector, (box) => {
  const view = box.getBoundingClientRect();
  return [...box.querySelectorAll('tbody tr')].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.bottom > view.top && b.top < view.bottom;
  }).map((r) => r.cells[0].innerText.split('\n')[0]);
});

describe('a queue of 2,000 links and a history group of 600', () => {
  const state = longState();
  const indexOfURL = (u) => Number(/(\d+)$/.exec(u)[1]);
  let app;
  let page;
  before(async () => {
    app = await startSeeded(net, state);
    page = await openPage(browser, app);
  });
  after(async () => {
    await page?.close();
    await app?.stop();
  });

  for (const viewport of [{ width: 1280, height: 860 }, { width: 400, height: 800 }]) {
    it(`draws the rows in view, and scrolling draws the others, at ${viewport.width} pixels wide`, async () => {
      await page.setViewportSize(viewport);
      const box = '#queueTable .vscroll';
      await bringUnderTopBar(page, box);
      await scrollBox(page, box, 0);
      assert.equal(await page.$eval(box, (b) => b.classList.contains('long') && b.scrollHeight > b.clientHeight), true);

      const top = await drawnURLs(page, box);
      assert.ok(top.length > 3 && top.length < 60, `${top.length} rows drawn`);
      assert.deepEqual(top, top.map((_, i) => queueURL(i)), 'the first rows, in queue order');
      assert.equal(await page.evaluate((u) => document.body.innerHTML.includes(u), queueURL(QUEUE - 1)), false,
        'the last link is not in the document');

      // The middle, then the end: each time a run of consecutive links around the view, the
      // header row still at the top of the box.
      for (const where of [Math.round(await page.$eval(box, (b) => b.scrollHeight / 2)), 'end']) {
        await scrollBox(page, box, where);
        const drawn = (await drawnURLs(page, box)).map(indexOfURL);
        assert.ok(drawn.length > 3 && drawn.length < 60, `${drawn.length} rows drawn`);
        assert.deepEqual(drawn, drawn.map((_, i) => drawn[0] + i), 'consecutive links');
        assert.ok(drawn[0] > 0, 'the first rows have left the document');
        const shown = await visibleURLs(page, box);
        assert.ok(shown.length > 0);
        if (viewport.width > 640) {
          const [head, frame] = await page.$eval(box, (b) => [b.querySelector('thead').getBoundingClientRect().top,
            b.getBoundingClientRect().top + b.clientTop]);
          assert.ok(Math.abs(head - frame) < 1, `header at ${head}, box at ${frame}`);
        }
      }
      assert.equal((await visibleURLs(page, box)).at(-1), queueURL(QUEUE - 1), 'the end shows the last link');
      await screenshot(page, `long-queue-end-${viewport.width}`);

      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(widths[0] <= widths[1], `no sideways scrolling: ${widths}`);

      // Far from the window the table draws nothing; back in view, its rows come back.
      await page.evaluate(() => window.scrollTo({ top: document.body.scrollHeight, behavior: 'instant' }));
      await scrollBox(page, box, 0);
      assert.ok(await page.$eval(box, (b) => b.getBoundingClientRect().bottom < -700), 'the table is far above the window');
      assert.equal(await page.locator(`${box} tbody tr`).count(), 0);
      await bringUnderTopBar(page, box);
      assert.equal((await visibleURLs(page, box))[0], queueURL(0));
    });
  }

  it('counts every link from the data, drawn or not', async () => {
    await page.setViewportSize({ width: 1280, height: 860 });
    const tiles = await page.$$eval('#stats .stat', (ts) => ts.map((t) => t.innerText.replace(/\s+/g, ' ').trim()));
    // 500 indexable (every 4th), 200 already indexed (every 10th from the 5th); indexed: those
    // 200 in the queue, 300 + 2 in history.
    assert.deepEqual(tiles, ['2000 Total in queue', '500 Indexable', '0 Not Indexable', '200 Already Indexed',
      '0 Submitted', '502 Indexed (all)']);
    assert.equal(await page.locator('#btnTopIndex').innerText(), 'INDEX NOW (500)');
    assert.equal(await page.evaluate(() => window._indexedUrls.length), 502);
    assert.ok(await page.locator('#indexedList .iline').count() < 80, 'Step 3 draws the lines in view');
    assert.deepEqual(await page.$$eval('#historyBox .counts', (cs) => cs.map((c) => c.textContent)), [
      'Archived: 2025-02-01 09:30 | Total: 600 | Sent for indexing: 0 | Indexed: 300 | Sent but not indexed yet: 0 | Not indexable: 0',
      'Archived: 2025-02-02 10:00 | Total: 5 | Sent for indexing: 0 | Indexed: 2 | Sent but not indexed yet: 0 | Not indexable: 0',
    ]);
  });

  it("draws a history group's rows once it is opened, and the rest as it scrolls", async () => {
    const group = '#historyBox .group:first-of-type';
    assert.equal(await page.locator(`${group} tbody tr`).count(), 0, 'a closed group draws no rows');
    await page.locator(`${group} summary`).click();
    const box = `${group} .vscroll`;
    const top = await drawnURLs(page, box);
    assert.ok(top.length > 3 && top.length < 80, `${top.length} rows drawn`);
    assert.deepEqual(top, top.map((_, i) => historyURL(i)));
    await scrollBox(page, box, 'end');
    assert.equal((await visibleURLs(page, box)).at(-1), historyURL(599));
    const [head, frame] = await page.$eval(box, (b) => [b.querySelector('th').getBoundingClientRect().top,
      b.getBoundingClientRect().top + b.clientTop]);
    assert.ok(Math.abs(head - frame) < 1, `header at ${head}, box at ${frame}`);
    await bringUnderTopBar(page, box);
    await screenshot(page, 'long-history-end-1280');
    await page.locator(`${group} summary`).click();
    assert.equal(await page.locator(`${group} tbody tr`).count(), 0, 'closing drops them');
  });

  it('finds a URL that is not drawn, in the queue and in history, whatever its case', async () => {
    assert.equal(await page.getByLabel('Find a URL').getAttribute('id'), 'findBox');
    assert.equal(await page.evaluate((u) => document.body.innerHTML.includes(u), needleURL), false);
    const historyHeads = () => page.$$eval('#historyBox .group', (gs) =>
      gs.map((g) => [g.querySelector('b').textContent, g.querySelector('details').open]));
    const cases = [
      // Find a URL, search box, queue rows, history groups shown [name, open], rows of the open group
      ['NEEDLE', '', [needleURL], [['Small list', true]], [needleHistoryURL]],
      ['needle-1500', '', [needleURL], [], []],
      ['/old/needle', '', [], [['Small list', true]], [needleHistoryURL]],
      ['needle', 'q.example', [needleURL], [['Small list', true]], [needleHistoryURL]],
      ['needle', 'q1.', [], [['Small list', true]], [needleHistoryURL]],
      ['/POST/199', '', [199, ...Array.from({ length: 10 }, (_, i) => 1990 + i)].map(queueURL), [], []],
    ];
    for (const [find, search, queue, groups, groupRows] of cases) {
      await page.fill('#findBox', find);
      await page.fill('#searchBox', search);
      const what = `find "${find}", search "${search}"`;
      assert.deepEqual((await queueRows(page)).map((r) => r[0].split('\n')[0]), queue, what);
      if (queue.length === 0) {
        assert.equal(await page.locator('#queueTable').innerText(), 'No links in the current view. Add backlinks in Step 1 above.');
      }
      assert.deepEqual(await historyHeads(), groups, what);
      if (groups.length === 0) {
        assert.equal(await page.locator('#historyBox').innerText(), `No links in History match “${find}”.`, what);
      } else {
        assert.deepEqual(await drawnURLs(page, '#historyBox .group'), groupRows, what);
        // The counts stay those of the whole group.
        assert.match(await page.locator('#historyBox .counts').first().textContent(), /\| Total: 5 \|/);
      }
    }
    await page.fill('#findBox', 'needle');
    await bringUnderTopBar(page, '#searchBox');
    await screenshot(page, 'find-a-url-1280');
    await bringUnderTopBar(page, '#historyBox');
    await screenshot(page, 'find-a-url-history-1280');

    // Cleared, everything is back, and each group is as the user left it.
    await page.fill('#searchBox', '');
    await page.fill('#findBox', '');
    await bringUnderTopBar(page, '#queueTable');
    assert.deepEqual(await historyHeads(), [['Archived posts', false], ['Small list', false]]);
    assert.deepEqual((await drawnURLs(page, '#queueTable')).slice(0, 3), [queueURL(0), queueURL(1), queueURL(2)]);
    assert.equal(await page.locator('#historyBox hr').count(), 1);
  });
});

// In the page: a whole state and change answers handed to the page's own merge, the way its poll
// hands them in, each followed by a redraw.
const feed = (page, answer, version) => page.evaluate(({ answer, version }) => {
  const taken = takeStateAnswer(answer, version === undefined ? {} : { version: BigInt(version) });
  render();
  return taken;
}, { answer, version });

const serverState = (app) => app.state();

describe('change answers merged into the page', () => {
  const { q, h, state } = seededState();
  let app;
  let page;
  before(async () => {
    app = await startSeeded(net, state);
    page = await openPage(browser, app);
  });
  after(async () => {
    await page?.close();
    await app?.stop();
  });

  const markRows = () => page.evaluate(() => {
    window.markedRows = [...document.querySelectorAll('#queueTable tbody tr, #historyBox tbody tr')];
  });
  // For each drawn row: its URL and whether it is the very element marked before.
  const rowsSinceMark = () => page.evaluate(() =>
    [...document.querySelectorAll('#queueTable tbody tr, #historyBox tbody tr')].map((r) =>
      [r.cells[0].innerText.split('\n')[0], window.markedRows.includes(r)]));
  const tiles = () => page.$$eval('#stats .stat', (ts) => ts.map((t) => t.innerText.replace(/\s+/g, ' ').trim()));

  it('replaces one changed link in place, redrawing its row only', async () => {
    assert.equal(await feed(page, await serverState(app), 7), true);
    await page.locator('#historyBox .group').first().locator('summary').click();
    await markRows();

    const checked = { ...q.fresh, verdict: 'indexable', reasons: ['All checks passed'], httpStatus: 200 };
    const sentInHistory = { ...h.unsent, status: 'pinged', pingedAt: '2025-03-08 10:00' };
    assert.equal(await feed(page, {
      since: 7, version: 8, links: [checked], removedLinks: [], batches: state.batches,
      history: [{ id: 1, name: 'Winter list', archivedAt: '2025-02-01 09:30', links: [sentInHistory], removedLinks: [] }],
      removedGroups: [],
    }), true);

    const rows = await rowsSinceMark();
    const changed = new Set([q.fresh.url, h.unsent.url]);
    assert.deepEqual(rows.map(([u]) => u), [...Object.values(q).map((l) => l.url), ...state.history[0].links.map((l) => l.url)]);
    for (const [u, same] of rows) assert.equal(same, !changed.has(u), `${u} ${same ? 'kept' : 'redrawn'}`);
    assert.deepEqual((await queueRows(page))[3].slice(2, 4), ['Indexable\nAll checks passed', 'Not submitted yet']);
    assert.deepEqual(await page.locator('#historyBox tbody tr', { hasText: h.unsent.url }).locator('td').allTextContents(),
      [h.unsent.url, 'Indexable - Sent for indexing, not indexed yet', 'Submitted 2025-03-08 10:00', 'Unknown', 'Restore']);
    assert.deepEqual(await tiles(), ['8 Total in queue', '6 Indexable', '1 Not Indexable', '1 Already Indexed',
      '3 Submitted', '6 Indexed (all)']);
    assert.equal(await page.locator('#btnTopIndex').innerText(), 'INDEX NOW (3)');
    assert.match(await page.locator('#historyBox .counts').first().textContent(), /\| Sent for indexing: 4 \| Indexed: 2 \| Sent but not indexed yet: 3 \|/);
    assert.equal(await page.evaluate(() => String(heldVersion)), '8');
  });

  it('drops, appends and takes the lists and the problem as sent, and ignores answers that do not follow on', async () => {
    await markRows();
    const added = link({ batchId: 3, batchName: 'New list', url: 'https://new.example/added' });
    const restored = { ...h.fresh, batchId: 9, batchName: 'Winter list' };
    const newGroup = { id: 3, name: 'Spring guest posts', archivedAt: '2025-03-09 08:00',
      links: [q.ready, q.dead].map((l) => ({ ...l })) };
    const change = {
      // q.ready and q.dead were archived into a new group, h.fresh restored, a link added, the
      // group "All sent" deleted and a save failed.
      since: 8, version: 9,
      links: [added, restored],
      removedLinks: [q.ready.id, q.dead.id],
      batches: [...state.batches, { id: 3, name: 'New list' }],
      history: [
        { id: 1, name: 'Winter list', archivedAt: '2025-02-01 09:30', links: [], removedLinks: [h.fresh.id] },
        newGroup,
      ],
      removedGroups: [2],
      problem: 'Save failed: disk full - changes are kept in memory and saved again with the next change',
    };
    // Answers that do not start at or before the version held, or end at or before it, change nothing.
    for (const [since, version] of [[9, 10], [7, 8], [8, 8]]) {
      assert.equal(await feed(page, { ...change, since, version }), false, `since ${since}, version ${version}`);
    }
    assert.equal(await page.locator('#queueTable tbody tr').count(), 8);
    assert.equal(await feed(page, change), true);

    const queue = Object.values(q).filter((l) => l !== q.ready && l !== q.dead).map((l) => l.url);
    const rows = await rowsSinceMark();
    assert.deepEqual(rows.filter(([, same]) => !same).map(([u]) => u), [added.url, restored.url], 'only new rows are new elements');
    assert.deepEqual((await queueRows(page)).map((r) => r[0].split('\n')[0]), [...queue, added.url, restored.url]);
    assert.deepEqual(await page.$$eval('#chips .chip', (cs) => cs.map((c) => c.textContent)),
      ['All lists', state.batches[0].name, state.batches[1].name, 'New list']);
    assert.deepEqual(await page.$$eval('#historyBox .grouphead b', (bs) => bs.map((b) => b.textContent)),
      ['Winter list', 'Spring guest posts']);
    assert.match(await page.locator('#historyBox .counts').first().textContent(), /\| Total: 6 \|/);
    assert.equal(await page.locator('#historyBox hr').count(), 1);
    assert.equal(await page.locator('#problemBar').innerText(), change.problem);
    assert.deepEqual(await tiles(), ['8 Total in queue', '5 Indexable', '0 Not Indexable', '1 Already Indexed',
      '3 Submitted', '4 Indexed (all)']);

    // Without "problem" the bar goes.
    assert.equal(await feed(page, { since: 9, version: 10, links: [], removedLinks: [], batches: change.batches,
      history: [], removedGroups: [] }), true);
    assert.equal(await page.locator('#problemBar').isVisible(), false);
  });

  it('replaces everything with a whole state that follows a change answer', async () => {
    const whole = await serverState(app);
    assert.equal(await feed(page, whole, 4), true, 'a whole state applies whatever its version');
    assert.equal(await page.evaluate(() => String(heldVersion)), '4');
    assert.deepEqual((await queueRows(page)).map((r) => r[0].split('\n')[0]), Object.values(q).map((l) => l.url));
    assert.deepEqual(await page.$$eval('#chips .chip', (cs) => cs.map((c) => c.textContent)),
      ['All lists', ...state.batches.map((b) => b.name)]);
    assert.deepEqual(await page.$$eval('#historyBox .grouphead b', (bs) => bs.map((b) => b.textContent)), ['Winter list', 'All sent']);
    assert.equal(await page.locator('#problemBar').isVisible(), false);
    assert.deepEqual(await tiles(), ['8 Total in queue', '5 Indexable', '1 Not Indexable', '1 Already Indexed',
      '3 Submitted', '6 Indexed (all)']);
    assert.deepEqual(await page.evaluate(() => window._indexedUrls),
      [q.already.url, q.found.url, h.found.url, h.already.url, h.all1.url, h.all2.url]);
    // Without a version the page asks for the whole state next time.
    assert.equal(await feed(page, whole), true);
    assert.equal(await page.evaluate(() => heldVersion), null);
  });

  it('asks for the changes since the version it holds, and keeps its copy on 304', async () => {
    const calls = recordApiCalls(page);
    let answers = 0;
    // The server's own answers, told apart by their versions: v21, then nothing new (304).
    await page.route((u) => u.pathname === '/api/state', async (route) => {
      answers++;
      if (answers > 1) return route.fulfill({ status: 304, headers: { etag: '"v21"' } });
      const response = await route.fetch();
      return route.fulfill({ status: 200, contentType: 'application/json', body: await response.text(),
        headers: { etag: '"v21"' } });
    });
    try {
      await markRows();
      // Nothing valid to add: each time the page says so and loads the state.
      await page.fill('#urlsText', 'not a url');
      for (let i = 1; i <= 2; i++) {
        await page.click('#btnAdd');
        await eventually(() => answers, i);
      }
      await eventually(() => page.locator('#topMsg').innerText(), 'No new links were added - they may all be duplicates or invalid.');
      assert.deepEqual(calls.filter((c) => c.path.startsWith('/api/state')).map((c) => c.path), ['/api/state', '/api/state?since=21']);
      assert.equal(await page.evaluate(() => String(heldVersion)), '21');
      assert.deepEqual((await rowsSinceMark()).filter(([, same]) => !same), [], 'a 304 leaves every row');
    } finally {
      await page.unrouteAll();
    }
  });
});
