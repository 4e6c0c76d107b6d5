// Watch in the page, through the real binary over a data file with watched lists and groups and
// links in every watch state: the badges and their colours, the watch control and its requests,
// "What changed" in words and order and its way to each link (queue and a long history group),
// the filter "Lost or gone", the Changes CSV download byte for byte, and Check now through the
// fake internet.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import {
  eventually, holdRequests, link, msg, openBrowser, openPage, recordApiCalls, screenshot, screenshotPath, startSeeded, until,
} from './browser.js';
import { passed } from './seeded.js';

const target = 'https://mysite.example/';
const later = '2099-01-01 00:00'; // never due while the tests run
const html = (inner) => `<!DOCTYPE html><html><head><title>Post</title></head><body>${inner}</body></html>`;
const withLink = html(`<a href="${target}">My Site</a>`);
const withoutLink = html('<p>No links here</p>');
const checked = { verdict: 'indexable', reasons: [passed(200)], httpStatus: 200, targetUrl: target,
  targetLink: { found: true, rel: [], anchorText: 'My Site' } };
const watchOf = (state, fields = {}) => ({ state, since: '2026-11-01 08:00', checkedAt: '2026-12-05 08:00', misses: 0,
  cause: '', ...fields });

const guest = { batchId: 1, batchName: 'Guest posts' };
const q = {
  ok: link({ ...guest, ...checked, url: 'https://ok.example/post', watch: watchOf('ok'),
    changes: [{ at: '2026-11-20 08:00', kind: 'anchor', from: 'best tents', to: 'click here' },
      { at: '2026-11-25 08:00', kind: 'verdict', from: 'indexable', to: 'not_indexable' }] }),
  missing: link({ ...guest, ...checked, url: 'https://missing.example/post', watch: watchOf('missing', { misses: 1 }) }),
  lost: link({ ...guest, ...checked, url: 'https://lost.example/post',
    watch: watchOf('lost', { since: '2026-12-03 10:00', misses: 2 }),
    changes: [{ at: '2026-12-01 10:00', kind: 'rel', from: 'followed', to: 'nofollow ugc' },
      { at: '2026-12-03 10:00', kind: 'lost', from: 'missing', to: 'lost' }] }),
  gone: link({ ...guest, ...checked, verdict: 'not_indexable', reasons: ['Dead link - HTTP 404 (page not found)'],
    httpStatus: 404, url: 'https://gone.example/post', watch: watchOf('gone', { since: '2026-12-02 09:00', misses: 2 }),
    changes: [{ at: '2026-12-02 09:00', kind: 'gone', from: 'missing', to: 'gone' }] }),
  unverified: link({ ...guest, ...checked, url: 'https://unverified.example/post',
    watch: watchOf('unverified', { cause: 'Timed out after 20 seconds' }) }),
  unwatched: link({ ...guest, ...checked, url: 'https://plain.example/post' }),
  spare: link({ batchId: 2, batchName: 'Spare list', ...checked, url: 'https://spare.example/post' }),
};
// A group longer than a row window draws whole, with the changed link far down.
const old = { batchId: 9, batchName: 'Old list' };
const groupLinks = Array.from({ length: 70 }, (_, i) => link({ ...old, ...checked, url: `https://h${i}.example/p`,
  watch: watchOf(i === 3 ? 'gone' : 'ok', i === 3 ? { misses: 2 } : {}) }));
const restored = groupLinks[60];
restored.changes = [{ at: '2026-12-04 12:00', kind: 'restored', from: 'lost', to: 'ok' }];

const state = {
  links: Object.values(q),
  batches: [{ id: 1, name: 'Guest posts', watch: { days: 7, nextAt: later } }, { id: 2, name: 'Spare list' }],
  history: [
    { id: 1, name: 'Old list', archivedAt: '2026-10-01 09:30', links: groupLinks, watch: { days: 1, nextAt: later } },
  ],
};

// Newest first, as the page must word them.
const WORDED = [
  ['2026-12-04 12:00', 'Link restored', restored.url, 'Old list'],
  ['2026-12-03 10:00', 'Link lost', q.lost.url, 'Guest posts'],
  ['2026-12-02 09:00', 'Page gone', q.gone.url, 'Guest posts'],
  ['2026-12-01 10:00', 'Rel: followed → nofollow ugc', q.lost.url, 'Guest posts'],
  ['2026-11-25 08:00', 'Verdict: Indexable → Not Indexable', q.ok.url, 'Guest posts'],
  ['2026-11-20 08:00', 'Anchor: ‘best tents’ → ‘click here’', q.ok.url, 'Guest posts'],
];

let net;
let browser;
let app;
let page;
before(async () => {
  [net, browser] = await Promise.all([startFakeInternet(), openBrowser()]);
  app = await startSeeded(net, state);
  page = await openPage(browser, app, { width: 1600, height: 1000 });
});
after(async () => {
  await page?.close();
  await app?.stop();
  await browser?.close();
  await net?.stop();
});

const badges = (scope) => page.$$eval(`${scope} tbody tr`, (rows) => rows.map((r) => {
  const b = r.querySelector('.wbadge');
  return [r.cells[0].firstChild.textContent, b ? b.textContent : null, b ? b.className : null];
}));

const changeLines = () => page.$$eval('#changesList .cline', (ls) => ls.map((l) =>
  [l.querySelector('.cat').textContent, l.querySelector('.cwhat').textContent, l.querySelector('.curl').textContent,
    l.querySelector('.wnext').textContent.replace(/^\(|\)$/g, '')]));

async function showChanges() {
  await page.locator('#changesCard').scrollIntoViewIfNeeded();
  await page.waitForSelector('#changesList .cline, #changesList .empty');
}

describe('watch badges', () => {
  it('shows the badge of every watched queue link in its colour, and none without a watch', async () => {
    assert.deepEqual(await badges('#queueTable'), [
      [q.ok.url, 'OK', 'badge wbadge b-indexable'],
      [q.missing.url, 'Missing (1 of 2)', 'badge wbadge b-warn'],
      [q.lost.url, 'Lost since 2026-12-03 10:00', 'badge wbadge b-not'],
      [q.gone.url, 'Gone since 2026-12-02 09:00', 'badge wbadge b-not'],
      [q.unverified.url, 'Unverified: Timed out after 20 seconds', 'badge wbadge b-warn'],
      [q.unwatched.url, null, null],
      [q.spare.url, null, null],
    ]);
    // Lost is drawn as a failed check (the gone link's own Not Indexable verdict), missing in the
    // warning colour, which differs from both the failure and the success colour.
    const colour = (sel) => page.$eval(sel, (e) => getComputedStyle(e).backgroundColor);
    const failed = await colour('#queueTable .b-not:not(.wbadge)');
    const warn = await colour('#queueTable .wbadge.b-warn');
    const ok = await colour('#queueTable .wbadge.b-indexable');
    assert.equal(await colour('#queueTable .wbadge.b-not'), failed);
    assert.equal(ok, await colour('#queueTable .b-indexable:not(.wbadge)'));
    assert.equal(new Set([failed, warn, ok]).size, 3);
  });

  // The page keeps one watch object per distinct watch (the links of a list run share theirs):
  // the seeded 'gone' links differ only in their date and stay two.
  it('holds every link\'s own watch, one object for each distinct one', async () => {
    const held = await page.evaluate(() => {
      const all = [...S.links, ...S.history.flatMap((g) => g.links)];
      return { watches: all.map((l) => l.watch ?? null), objects: new Set(all.map((l) => l.watch).filter(Boolean)).size };
    });
    const seeded = [...state.links, ...state.history.flatMap((g) => g.links)].map((l) => l.watch ?? null);
    assert.deepEqual(held.watches, seeded);
    assert.equal(held.objects, new Set(seeded.filter(Boolean).map((w) => JSON.stringify(w))).size);
  });

  // Members are shared as a whole state is taken; one kept for a link that differs from it in
  // anything would draw another link's badge. Each pair comes fresh from JSON, as from the
  // server, and is shared after those before it, so a wrong match with an earlier one shows too.
  it('shares a watch or changes only with one equal in every member', async () => {
    const w = watchOf('missing', { since: '2026-12-04 08:00', misses: 1 });
    const rel = { at: '2026-12-01 10:00', kind: 'rel', from: 'followed', to: 'nofollow' };
    const lost = { at: '2026-12-03 10:00', kind: 'lost', from: 'missing', to: 'lost' };
    const gone = { at: '2026-12-05 09:00', kind: 'gone', from: 'missing', to: 'gone' };
    const cases = [
      ['equal watches', { watch: w }, { watch: { ...w } }, true],
      ['misses differ', { watch: w }, { watch: { ...w, misses: 2 } }, false],
      ['causes differ', { watch: { ...w, state: 'unverified', cause: 'Timed out after 20 seconds' } },
        { watch: { ...w, state: 'unverified', cause: 'HTTP 500' } }, false],
      ['last looks differ', { watch: w }, { watch: { ...w, checkedAt: '2026-12-06 08:00' } }, false],
      ['one more member than a kept one', { watch: w }, { watch: { ...w, extra: 1 } }, false],
      ['equal, with one more member', { watch: { ...w, extra: 1 } }, { watch: { ...w, extra: 1 } }, false],
      ['equal, with a nested member', { watch: { ...w, cause: { text: 'x' } } }, { watch: { ...w, cause: { text: 'x' } } }, false],
      ['equal changes', { changes: [rel, lost] }, { changes: [{ ...rel }, { ...lost }] }, true],
      ['a later change differs', { changes: [rel, lost] }, { changes: [rel, { ...lost, to: 'gone' }] }, false],
      ['one change fewer', { changes: [rel, lost] }, { changes: [rel] }, false],
      ['a change with one more member', { changes: [rel, lost] }, { changes: [rel, { ...lost, note: '' }] }, false],
      ['a change with one member fewer', { changes: [{ ...gone, note: '' }] }, { changes: [gone] }, false],
    ];
    const results = await page.evaluate((json) => JSON.parse(json).map(([, a, b]) => {
      shareMembers(a);
      shareMembers(b);
      const member = 'watch' in a ? 'watch' : 'changes';
      return [a[member] === b[member], a, b];
    }), JSON.stringify(cases));
    results.forEach(([shared, a, b], i) => {
      const [name, wantA, wantB, wantShared] = cases[i];
      assert.equal(shared, wantShared, name);
      assert.deepEqual([a, b], [wantA, wantB], name);
    });
  });

  it('shows the badges in a history group', async () => {
    await page.locator('#historyBox summary').first().click();
    await page.waitForSelector('#historyBox tbody tr');
    const rows = await badges('#historyBox');
    assert.deepEqual(rows.slice(2, 5).map((r) => r.slice(1)), [
      ['OK', 'badge wbadge b-indexable'],
      ['Gone since 2026-11-01 08:00', 'badge wbadge b-not'],
      ['OK', 'badge wbadge b-indexable'],
    ]);
    await page.locator('#historyBox summary').first().click();
  });
});

describe('the filter Lost or gone', () => {
  it('shows exactly the lost and gone links of the queue', async () => {
    await page.selectOption('#filterSel', 'lost');
    await eventually(() => page.$$eval('#queueTable tbody tr td.url', (cs) => cs.map((c) => c.firstChild.textContent)),
      [q.lost.url, q.gone.url]);
    assert.equal(await page.locator('#filterSel option[value="lost"]').textContent(), 'Lost or gone');
    await page.selectOption('#filterSel', 'all');
    await eventually(async () => (await badges('#queueTable')).length, 7);
  });
});

describe('What changed', () => {
  it('lists every change newest first, in words, with its date, URL and list', async () => {
    await showChanges();
    assert.equal(await page.locator('#changesCard h2').textContent(), 'What changed');
    assert.deepEqual(await changeLines(), WORDED);
  });

  it('leads to a queue link, scrolled into view and marked', async () => {
    await page.locator('#changesList .cline').nth(2).click();
    const row = page.locator('#queueTable tr.hl');
    await until(async () => (await row.count()) === 1, 'the marked row');
    assert.equal(await row.locator('td.url').evaluate((c) => c.firstChild.textContent), q.gone.url);
    assert.ok(await row.evaluate((r) => {
      const b = r.getBoundingClientRect();
      return b.top >= 0 && b.bottom <= innerHeight;
    }), 'the row is in the window');
  });

  it('leads to a link far down a closed history group: opens it and draws and marks its row', async () => {
    await showChanges();
    assert.equal(await page.locator('#historyBox details').first().evaluate((d) => d.open), false);
    await page.locator('#changesList .cline').first().click();
    const row = page.locator('#historyBox tr.hl');
    await until(async () => (await row.count()) === 1, 'the marked history row');
    assert.equal(await row.locator('td.url').evaluate((c) => c.firstChild.textContent), restored.url);
    assert.equal(await page.locator('#historyBox details').first().evaluate((d) => d.open), true);
    assert.ok(await row.evaluate((r) => {
      const b = r.getBoundingClientRect();
      const box = r.closest('.vscroll').getBoundingClientRect();
      return b.top >= Math.max(0, box.top) && b.bottom <= Math.min(innerHeight, box.bottom);
    }), 'the row is in view, in its box and in the window');
  });

  it('downloads changes.csv byte for byte with Changes CSV', async () => {
    const button = page.locator('button', { hasText: 'Changes CSV' });
    assert.equal(await button.count(), 1);
    const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
    assert.equal(download.suggestedFilename(), 'changes.csv');
    assert.equal(new URL(download.url()).pathname, '/api/export-changes');
    const file = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(file, 'Date,URL,List,Change,From,To\n' +
      `2026-12-04 12:00,${restored.url},Old list,restored,lost,ok\n` +
      `2026-12-03 10:00,${q.lost.url},Guest posts,lost,missing,lost\n` +
      `2026-12-02 09:00,${q.gone.url},Guest posts,gone,missing,gone\n` +
      `2026-12-01 10:00,${q.lost.url},Guest posts,rel,followed,nofollow ugc\n` +
      `2026-11-25 08:00,${q.ok.url},Guest posts,verdict,indexable,not_indexable\n` +
      `2026-11-20 08:00,${q.ok.url},Guest posts,anchor,best tents,click here\n`);
    assert.equal(file, (await app.get('/api/export-changes')).body);
    assert.equal(page.url(), app.baseURL);
  });

  it('says "No changes yet." when there are none', async () => {
    const bare = await startSeeded(net, { links: [q.missing], batches: [{ id: 1, name: 'Guest posts' }], history: [] });
    const other = await openPage(browser, bare);
    try {
      await other.locator('#changesCard').scrollIntoViewIfNeeded();
      await other.waitForSelector('#changesList .empty');
      assert.equal(await other.locator('#changesList').innerText(), 'No changes yet.');
    } finally {
      await other.close();
      await bare.stop();
    }
  });
});

describe('screenshots', () => {
  it('fit 1600 and 400 px without sideways scrolling', async () => {
    await showChanges();
    await page.evaluate(() => scrollTo(0, 0));
    const wide = await screenshot(page, 'watch-1600', { fullPage: true });
    await page.setViewportSize({ width: 400, height: 900 });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
    const narrow = await screenshot(page, 'watch-400', { fullPage: true });
    // The parts with watch controls, badges and changes, at their size.
    const parts = [];
    for (const [name, sel] of [['chips', '#chips'], ['changes', '#changesCard'], ['lost-row', '#queueTable tbody tr:nth-child(3)'],
      ['group', '#historyBox .group']]) {
      const file = screenshotPath(`watch-400-${name}`);
      await page.locator(sel).first().screenshot({ path: file });
      parts.push(file);
    }
    console.log(`screenshots: ${wide} ${narrow} ${parts.join(' ')}`);
    await page.setViewportSize({ width: 1600, height: 1000 });
  });
});

describe('the watch control', () => {
  const control = (chip) => page.locator('#chips .chipw', { hasText: chip });

  it('shows the watch of each list and group', async () => {
    assert.deepEqual(await control('Guest posts').locator('select option').allTextContents(),
      ['Off', 'Daily', 'Every 3 days', 'Weekly']);
    assert.equal(await control('Guest posts').locator('select').inputValue(), '7');
    assert.equal(await control('Guest posts').locator('.wnext').textContent(), `Next check ${later}`);
    assert.equal(await control('Guest posts').locator('button', { hasText: 'Check now' }).count(), 1);
    assert.equal(await control('Spare list').locator('select').inputValue(), '0');
    assert.equal(await control('Spare list').locator('.wnext, button:not(.chip)').count(), 0);
    const group = page.locator('#historyBox .gwatch').first();
    assert.equal(await group.locator('select').inputValue(), '1');
    assert.equal(await group.locator('.wnext').textContent(), `Next check ${later}`);
  });

  it('sends the choice and draws the watch from the next state', async () => {
    const calls = recordApiCalls(page);
    await control('Guest posts').locator('select').selectOption('3');
    await until(() => calls.some((c) => c.path === '/api/watch'), 'the watch request');
    assert.deepEqual(calls.find((c) => c.path === '/api/watch').body, { scope: 'batch', id: 1, days: 3 });
    await eventually(() => app.get('/api/state').then((r) => JSON.parse(r.body).batches[0].watch), { days: 3, nextAt: later });
    await eventually(() => control('Guest posts').locator('.wnext').textContent(), `Next check ${later}`);
    assert.equal(await control('Guest posts').locator('select').inputValue(), '3');

    await page.locator('#historyBox .gwatch select').first().selectOption('0');
    await until(() => calls.filter((c) => c.path === '/api/watch').length === 2, 'the second watch request');
    assert.deepEqual(calls.filter((c) => c.path === '/api/watch')[1].body, { scope: 'group', id: 1, days: 0 });
    await eventually(() => page.locator('#historyBox .gwatch .wnext').count(), 0);
    assert.equal(await page.locator('#historyBox .gwatch select').first().inputValue(), '0');
  });

  it('turning a list on runs it at once and draws its badge when the run has ended', async () => {
    net.page(q.spare.url, { body: withLink });
    await control('Spare list').locator('select').selectOption('7');
    await eventually(async () => (await control('Spare list').locator('.wnext').count()) === 1, true);
    await eventually(async () => {
      const rows = await badges('#queueTable');
      return rows.find((r) => r[0] === q.spare.url)[1];
    }, 'OK', 90000);
  });
});

describe('Check now', () => {
  it('runs the list, shows its progress, redraws the badges and what changed', async () => {
    net.page(q.ok.url, { body: withLink });
    net.page(q.missing.url, { body: withoutLink });
    net.page(q.lost.url, { body: withoutLink });
    net.page(q.gone.url, { status: 404, body: withLink });
    net.page(q.unwatched.url, { body: withLink });
    const held = await holdRequests(page, '/api/watch-run');
    const button = page.locator('#chips .chipw', { hasText: 'Guest posts' }).locator('button:not(.chip)');
    await button.click();
    await held.arrival(1);
    assert.equal(await page.locator('#checkProgress').isVisible(), true);
    assert.match(await page.locator('#checkProgress .ptext').textContent(), /^\d+ of 6 checked$/);
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.textContent(), 'Checking...');
    await held.release();
    await until(async () => (await msg(page)).startsWith('Watch check done'), 'the end of the run', 90000);
    assert.match(await msg(page), /^Watch check done: 6 checked, 1 lost, 0 gone, 0 restored, 1 unverified\.$/);
    await eventually(() => page.locator('#checkProgress').isVisible(), false);
    await eventually(async () => (await badges('#queueTable')).find((r) => r[0] === q.missing.url)[1].startsWith('Lost since '), true);
    assert.equal(await page.locator('#chips .chipw', { hasText: 'Guest posts' }).locator('button:not(.chip)').textContent(), 'Check now');
    await showChanges();
    await eventually(async () => (await changeLines())[0].slice(1), ['Link lost', q.missing.url, 'Guest posts']);
  });
});

// A second program, with two watched lists and a watched group whose pages the fake internet
// serves, for the layout of watched chips and for runs while the user is at a select.
describe('watch controls while lists and groups are watched', () => {
  const base = { ...checked, watch: watchOf('ok') };
  const links = {
    guest: link({ ...guest, ...base, url: 'https://guest.controls.example/post' }),
    forum: link({ batchId: 2, batchName: 'Forum profiles', ...base, url: 'https://forum.controls.example/u/1' }),
    spare: link({ batchId: 3, batchName: 'Spare list', ...checked, url: 'https://spare.controls.example/post' }),
    kept: link({ ...old, ...base, url: 'https://kept.controls.example/a' }),
    dropped: link({ ...old, ...base, url: 'https://dropped.controls.example/b' }),
  };
  const watchedLists = [{ id: 1, name: 'Guest posts', watch: { days: 7, nextAt: later } },
    { id: 2, name: 'Forum profiles', watch: { days: 1, nextAt: later } }, { id: 3, name: 'Spare list' }];
  const controlsState = {
    links: [links.guest, links.forum, links.spare],
    batches: watchedLists,
    history: [{ id: 1, name: 'Old list', archivedAt: '2026-10-01 09:30', links: [links.kept, links.dropped],
      watch: { days: 3, nextAt: later } }],
  };
  let other;
  let view;
  before(async () => {
    for (const l of [links.guest, links.forum, links.spare, links.kept]) net.page(l.url, { body: withLink });
    net.page(links.dropped.url, { body: withoutLink });
    other = await startSeeded(net, controlsState);
    view = await openPage(browser, other, { width: 1600, height: 860 });
  });
  after(async () => {
    await view?.close();
    await other?.stop();
  });

  const chipLine = (p) => p.$$eval('#chips > *', (els) => {
    const boxes = els.map((e) => e.getBoundingClientRect());
    return { shareALine: Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom)),
      widths: boxes.map((b) => Math.round(b.width)) };
  });
  const queueTop = (p) => p.$eval('#queueTable', (t) => t.getBoundingClientRect().top + scrollY);

  it('keeps watched lists compact: they share a line of chips and the queue stays where it is without watches', async () => {
    const unwatched = await startSeeded(net, { ...controlsState, batches: watchedLists.map(({ id, name }) => ({ id, name })) });
    const bare = await openPage(browser, unwatched, { width: 1600, height: 860 });
    try {
      const line = await chipLine(view);
      assert.equal(line.shareALine, true, `chip widths ${line.widths}`);
      const [plainTop, watchedTop] = [await queueTop(bare), await queueTop(view)];
      assert.ok(watchedTop - plainTop <= 30, `the queue moved down ${watchedTop - plainTop} px`);
      await view.locator('#chips').screenshot({ path: screenshotPath('watch-chips-1600') });
    } finally {
      await bare.close();
      await unwatched.stop();
    }
    // The same texts as ever, only placed under the name.
    const guestChip = view.locator('#chips .chipw', { hasText: 'Guest posts' });
    assert.equal(await guestChip.locator('.wnext').textContent(), `Next check ${later}`);
    assert.equal(await guestChip.locator('button:not(.chip)').textContent(), 'Check now');
    assert.equal(await guestChip.locator('select').inputValue(), '7');
    await view.setViewportSize({ width: 400, height: 860 });
    assert.equal(await view.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
    await view.setViewportSize({ width: 1600, height: 860 });
  });

  it("runs a history group's Check now: the group's run, its progress, and the group drawn anew", async () => {
    const calls = recordApiCalls(view);
    await view.locator('#historyBox summary').first().click();
    await view.waitForSelector('#historyBox tbody tr');
    const groupBadges = () => view.$$eval('#historyBox tbody tr', (rows) =>
      rows.map((r) => [r.cells[0].textContent, r.querySelector('.wbadge')?.textContent]));
    assert.deepEqual(await groupBadges(), [[links.kept.url, 'OK'], [links.dropped.url, 'OK']]);
    const held = await holdRequests(view, '/api/watch-run');
    const button = view.locator('#historyBox .gwatch button');
    await button.click();
    await held.arrival(1);
    assert.deepEqual(calls.filter((c) => c.path === '/api/watch-run').map((c) => c.body), [{ scope: 'group', id: 1 }]);
    assert.equal(await view.locator('#checkProgress').isVisible(), true);
    assert.match(await view.locator('#checkProgress .ptext').textContent(), /^\d of 2 checked$/);
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.textContent(), 'Checking...');
    await held.release();
    await until(async () => (await msg(view)).startsWith('Watch check done'), 'the end of the run', 90000);
    assert.equal(await msg(view), 'Watch check done: 2 checked, 0 lost, 0 gone, 0 restored, 0 unverified.');
    await eventually(() => view.locator('#checkProgress').isVisible(), false);
    await eventually(groupBadges, [[links.kept.url, 'OK'], [links.dropped.url, 'Missing (1 of 2)']]);
    assert.equal(await button.textContent(), 'Check now');
    assert.equal(await button.isDisabled(), false);
  });

  // The select the user is at stays the same element, with the focus, while its own run ends and
  // the page redraws the control around it.
  const atSelect = [
    { scope: 'batch', where: 'a list chip', control: () => view.locator('#chips .chipw', { hasText: 'Guest posts' }) },
    { scope: 'group', where: 'a history group', control: () => view.locator('#historyBox .gwatch').first() },
  ];
  for (const { scope, where, control } of atSelect) {
    it(`keeps the select of ${where} the user is at across the redraws of a run`, async () => {
      const held = await holdRequests(view, '/api/watch-run');
      const button = control().locator('button:not(.chip)');
      await button.click();
      await held.arrival(1);
      assert.equal(await button.textContent(), 'Checking...');
      await control().locator('select').focus();
      await control().locator('select').evaluate((s, mark) => { s.dataset.marked = mark; }, scope);
      await held.release();
      await until(async () => (await msg(view)).startsWith('Watch check done'), 'the end of the run', 90000);
      await eventually(() => button.textContent(), 'Check now');
      assert.deepEqual(await control().locator('select').evaluate((s) =>
        [s.dataset.marked, document.activeElement === s, s.isConnected, s.value]), [scope, true, true, scope === 'batch' ? '7' : '3']);
      await view.locator('#searchBox').focus();
    });
  }
});
