// The page over a prepared queue and history: what it draws, how the table narrows, escaping,
// the sticky top bar at both widths, downloads, the clipboard and the confirmations.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import { startTarnwick } from '../tarnwick.js';
import { holdRequests, msg, openBrowser, openPage, queueRows, recordApiCalls, screenshot, screenshotPath, startSeeded } from './browser.js';
import { foundDetail, listA, listB, notIndexedDetail, notSubmitted, passed, seededState, submitted } from './seeded.js';

let net;
let browser;
before(async () => {
  [net, browser] = await Promise.all([startFakeInternet(), openBrowser()]);
});
after(async () => {
  await browser?.close();
  await net?.stop();
});

describe('before the state arrives', () => {
  it('shows the complete page, takes input and catches up once the state comes', async () => {
    const app = await startTarnwick(net);
    net.page('https://early.example/gone', { status: 404 });
    const page = await browser.newPage();
    try {
      const calls = recordApiCalls(page);
      const state = await holdRequests(page, '/api/state');
      await page.goto(app.baseURL);
      await state.arrival(1);

      for (const id of ['btnTopIndex', 'btnStepIndex']) {
        assert.equal(await page.locator(`#${id}`).innerText(), 'INDEX NOW (0)');
        assert.equal(await page.locator(`#${id}`).isDisabled(), true);
      }
      assert.equal(await msg(page), 'Add your backlinks in Step 1 to get started.');
      for (const id of ['stats', 'chips', 'queueTable', 'indexedList', 'historyBox', 'clearBatch']) {
        assert.equal(await page.locator(`#${id}`).innerHTML(), '', id);
      }

      // Blank input is refused locally; real input goes out while the state is still held.
      await page.fill('#urlsText', '   \n\t\n  ');
      await page.click('#btnAdd');
      assert.equal(await msg(page), 'Please paste at least one backlink URL first.');
      assert.deepEqual(calls.filter((c) => c.path === '/api/add'), []);

      await page.fill('#listName', 'Early');
      await page.fill('#urlsText', 'https://early.example/gone');
      await page.click('#btnAdd');
      await page.waitForFunction(() => document.getElementById('topMsg').textContent.startsWith('Check complete'));
      assert.deepEqual(calls.find((c) => c.path === '/api/add').body,
        { listName: 'Early', targetUrl: '', text: 'https://early.example/gone' });
      assert.equal(await page.locator('#queueTable').innerHTML(), '', 'nothing drawn without a state');

      await state.release();
      await page.waitForSelector('#queueTable tbody tr');
      assert.equal((await queueRows(page))[0][0], 'https://early.example/gone\nEarly');
      assert.equal(await page.locator('#urlsText').inputValue(), '');
      assert.equal(await page.locator('#listName').inputValue(), 'Early');

      // No ready link: both buttons off, not pulsing, with the tooltip; the hint asks for a check.
      for (const id of ['btnTopIndex', 'btnStepIndex']) {
        const b = page.locator(`#${id}`);
        assert.equal(await b.isDisabled(), true);
        assert.equal(await b.evaluate((e) => e.classList.contains('ready')), false);
        assert.equal(await b.evaluate((e) => getComputedStyle(e).animationName), 'none');
        assert.equal(await b.getAttribute('title'),
          'Check your URLs first - this button lights up when indexable URLs are ready.');
      }
      assert.equal(await page.locator('#indexHint').innerText(),
        'Check your URLs first - this button lights up as soon as indexable URLs are ready.');
      assert.equal(await page.locator('#btnTopStatus').isDisabled(), true);
    } finally {
      await page.close();
      await app.stop();
    }
  });
});

describe('over a prepared queue and history', () => {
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

  it('draws the stats, both INDEX NOW buttons, the hint, the chips and one row per link', async () => {
    const tiles = await page.$$eval('#stats .stat', (ts) => ts.map((t) => t.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(tiles, ['8 Total in queue', '5 Indexable', '1 Not Indexable', '1 Already Indexed',
      '3 Submitted', '6 Indexed (all)']);

    for (const id of ['btnTopIndex', 'btnStepIndex']) {
      const b = page.locator(`#${id}`);
      assert.equal(await b.innerText(), 'INDEX NOW (2)');
      assert.equal(await b.isEnabled(), true);
      assert.equal(await b.evaluate((e) => e.classList.contains('ready')), true);
      assert.equal(await b.evaluate((e) => getComputedStyle(e).animationName), 'pulse');
      assert.equal(await b.getAttribute('title'), null);
    }
    assert.equal(await page.locator('#indexHint').innerText(), '2 link(s) ready - one click submits them one by one.');
    assert.equal(await page.locator('#btnTopStatus').isEnabled(), true);
    assert.deepEqual(await page.$$eval('#chips .chip', (cs) => cs.map((c) => [c.textContent, c.classList.contains('on')])),
      [['All lists', true], [listA, false], [listB, false]]);
    assert.deepEqual(await page.$$eval('#clearBatch option', (os) => os.map((o) => [o.value, o.textContent])),
      [['1', listA], ['2', listB]]);

    const rows = await queueRows(page);
    const deadReasons = q.dead.reasons.join(' ');
    assert.deepEqual(rows, [
      [`${q.ready.url}\n${listA}`, listA, `Indexable\n${passed(200)}`, 'Not submitted yet', '-', 'Re-check'],
      [`${q.dead.url}\n${listA}`, listA, `Not Indexable\n${deadReasons}`, '-', '-', 'Re-check'],
      [`${q.already.url}\n${listA}`, listA, `Already Indexed\n${q.already.reasons[0]}`, '-', `Indexed\n${foundDetail}`, 'Re-check'],
      [`${q.fresh.url}\n${listA}`, listA, 'Not checked', '-', '-', 'Re-check'],
      [`${q.sent.url}\n${listB}`, listB, `Indexable\n${passed(200)}`, `Submitted\n2025-03-07 14:05\n${submitted}`, '-', 'Re-check'],
      [`${q.waiting.url}\n${listB}`, listB, `Indexable\n${passed(200)}`, `Submitted\n2025-03-07 14:05\n${submitted}`,
        `Not indexed yet\n${notIndexedDetail}`, 'Re-check'],
      [`${q.found.url}\n${listB}`, listB, `Indexable\n${passed(200)}`, `Submitted\n2025-03-07 14:05\n${submitted}`,
        `Indexed\n${foundDetail}`, 'Re-check'],
      [`${q.retry.url}\n${listB}`, listB, `Indexable\n${passed(200)}`, `Not submitted yet\n${notSubmitted}`, '-', 'Re-check'],
    ]);
    // A link with no reasons still has its (empty) muted line under the badge.
    assert.deepEqual(await page.$$eval('#queueTable tbody tr:nth-child(4) td:nth-child(3) .muted', (m) => m.map((e) => e.textContent)), ['']);
    assert.deepEqual(await page.$$eval('#queueTable tbody td:nth-child(3) .badge', (bs) => bs.map((b) => b.className)), [
      'badge b-indexable', 'badge b-not', 'badge b-already', 'badge b-unchecked',
      'badge b-indexable', 'badge b-indexable', 'badge b-indexable', 'badge b-indexable']);

    const indexed = await page.$$eval('#indexedList .iline', (ls) => ls.map((l) => l.innerText));
    assert.deepEqual(indexed, [`${q.already.url} (${listA})`, `${q.found.url} (${listB})`,
      `${h.found.url} (Winter list)`, `${h.already.url} (Winter list)`, `${h.all1.url} (All sent)`, `${h.all2.url} (All sent)`]);
    assert.deepEqual(await page.evaluate(() => window._indexedUrls),
      [q.already.url, q.found.url, h.found.url, h.already.url, h.all1.url, h.all2.url]);
  });

  it('narrows the table by chip, search text and filter together', async () => {
    const cases = [
      // chip, search, filter, URLs shown
      ['All lists', '', 'all', Object.values(q).map((l) => l.url)],
      [listA, '', 'all', [q.ready.url, q.dead.url, q.already.url, q.fresh.url]],
      ['All lists', 'FORUM.', 'all', [q.sent.url, q.waiting.url, q.found.url]],
      ['All lists', '', 'not_indexed', [q.sent.url, q.waiting.url]],
      [listB, 'ZETA', 'not_indexed', [q.waiting.url]],
      [listA, 'forum', 'all', []],
      ['All lists', '', 'indexable', [q.ready.url, q.sent.url, q.waiting.url, q.found.url, q.retry.url]],
      [listB, '', 'indexable', [q.sent.url, q.waiting.url, q.found.url, q.retry.url]],
      ['All lists', '', 'not_indexable', [q.dead.url]],
      ['All lists', '', 'already_indexed', [q.already.url]],
      ['All lists', '', 'unchecked', [q.fresh.url]],
      ['All lists', '', 'pinged', [q.sent.url, q.waiting.url, q.found.url]],
      ['All lists', 'example/', 'indexed', [q.already.url, q.found.url]],
      ['All lists', '<B>&Y=', 'all', [q.retry.url]],
    ];
    for (const [chip, search, filter, urls] of cases) {
      await page.locator('#chips .chip', { hasText: chip === listB ? 'Forum & co' : chip }).first().click();
      await page.fill('#searchBox', search);
      await page.selectOption('#filterSel', filter);
      const shown = (await queueRows(page)).map((r) => r[0].split('\n')[0]);
      assert.deepEqual(shown, urls, `${chip} / "${search}" / ${filter}`);
      if (urls.length === 0) {
        assert.equal(await page.locator('#queueTable').innerText(), 'No links in the current view. Add backlinks in Step 1 above.');
      }
    }
    await page.locator('#chips .chip', { hasText: 'All lists' }).click();
    await page.fill('#searchBox', '');
    await page.selectOption('#filterSel', 'all');
  });

  it('shows state text as text, quotes included', async () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      ['plain', 'plain'],
      ['a&b<c>d', 'a&amp;b&lt;c&gt;d'],
      [`"double" 'single'`, '&quot;double&quot; &#39;single&#39;'],
      ['&lt;', '&amp;lt;'],
      [42, '42'],
    ];
    for (const [input, expected] of cases) {
      assert.equal(await page.evaluate((s) => esc(s), input), expected, String(input));
    }
    assert.equal(await page.locator('#chips .chip').nth(2).textContent(), listB);
    assert.equal(await page.locator('#chips img, #queueTable img, #clearBatch img').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });

  it('keeps the top bar in view while scrolling, at 1280 and at 400 pixels wide', async () => {
    await screenshot(page, 'queue-1280x860');
    await screenshot(page, 'queue-1280-full', { fullPage: true });
    for (const [viewport, top] of [[{ width: 1280, height: 860 }, 10], [{ width: 400, height: 800 }, 6]]) {
      await page.setViewportSize(viewport);
      await page.evaluate(() => window.scrollTo({ top: document.body.scrollHeight, behavior: 'instant' }));
      await page.waitForFunction(() => window.scrollY > 500);
      const bar = await page.locator('.topbar').boundingBox();
      assert.equal(Math.round(bar.y), top, `top bar at ${viewport.width}px`);
      for (const id of ['btnTopIndex', 'btnTopStatus', 'topMsg']) {
        const box = await page.locator(`#${id}`).boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `${id} visible at ${viewport.width}px`);
      }
      await screenshot(page, `scrolled-${viewport.width}x${viewport.height}`);
      await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
    }
    // At phone width both INDEX NOW buttons take the whole row.
    for (const id of ['btnTopIndex', 'btnStepIndex']) {
      const [button, row] = await page.locator(`#${id}`).evaluate((b) =>
        [b.getBoundingClientRect().width, b.parentElement.clientWidth - parseFloat(getComputedStyle(b.parentElement).paddingLeft) * 2]);
      assert.ok(Math.abs(button - row) < 1, `${id}: ${button} of ${row}`);
    }
    await screenshot(page, 'queue-400x800');
    await screenshot(page, 'queue-400-full', { fullPage: true });
    await page.locator('#queueTable').screenshot({ path: screenshotPath('queue-table-400') });
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.locator('#queueTable').screenshot({ path: screenshotPath('queue-table-1280') });
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  it('draws every history group with its counts, result texts and Restore buttons', async () => {
    const heads = await page.$$eval('#historyBox .grouphead', (hs) => hs.map((x) => [x.querySelector('b').textContent, x.querySelector('.counts').textContent]));
    assert.deepEqual(heads, [
      ['Winter list', 'Archived: 2025-02-01 09:30 | Total: 7 | Sent for indexing: 3 | Indexed: 2 | Sent but not indexed yet: 2 | Not indexable: 1'],
      ['All sent', 'Archived: 2025-02-02 10:00 | Total: 2 | Sent for indexing: 2 | Indexed: 2 | Sent but not indexed yet: 0 | Not indexable: 0'],
    ]);
    assert.equal(await page.locator('#historyBox hr').count(), 1);
    const group = page.locator('#historyBox .group').first();
    assert.deepEqual(await group.locator('.gbtns button').allInnerTexts(),
      ['Check Index Status for this group', 'Export Group CSV', 'Permanently Delete Group']);
    assert.equal(await group.locator('details').evaluate((d) => d.open), false);
    await group.locator('summary', { hasText: 'Show links in this group' }).click();
    const rows = await group.locator('tbody tr').evaluateAll((rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(rows, [
      [h.found.url, 'Indexed', 'Submitted 2025-03-07 14:05', 'Indexed', 'Restore'],
      [h.waiting.url, 'Indexable - Sent for indexing, not indexed yet', 'Submitted 2025-03-07 14:05', 'Not indexed yet', 'Restore'],
      [h.unknown.url, 'Indexable - Sent for indexing, not indexed yet', 'Submitted 2025-03-07 14:05', 'Unknown', 'Restore'],
      [h.refused.url, 'Not indexable - ', 'Not sent', 'Unknown', 'Restore'],
      [h.unsent.url, 'Indexable - Not sent for indexing yet', 'Not sent', 'Unknown', 'Restore'],
      [h.already.url, 'Indexed', 'Not sent', 'Indexed', 'Restore'],
      [h.fresh.url, 'Not checked yet', 'Not sent', 'Unknown', 'Restore'],
    ]);
    await page.locator('#historyBox').screenshot({ path: screenshotPath('history-1280') });
    // The user's open disclosure survives redraws (every keystroke redraws the page).
    await page.fill('#searchBox', 'x');
    await page.fill('#searchBox', '');
    assert.equal(await group.locator('details').evaluate((d) => d.open), true);

    const statusCases = [
      [{ verdict: 'already_indexed', indexStatus: 'unknown' }, 'Already indexed'],
      [{ verdict: 'not_indexable', reasons: ['First', 'Second'] }, 'Not indexable - First'],
      [{ verdict: 'not_indexable', reasons: [] }, 'Not indexable - '],
      [{ verdict: 'odd' }, 'odd'],
    ];
    for (const [l, text] of statusCases) assert.equal(await page.evaluate((x) => statusText(x), l), text);
  });

  it('downloads every file by navigation and stays on the page', async () => {
    const buttons = [
      ['Export Indexed CSV', 'indexed-urls.csv', '/api/export-indexed?format=csv'],
      ['Export Indexed TXT', 'indexed-urls.txt', '/api/export-indexed?format=txt'],
      ['Full Report CSV', 'full-report.csv', '/api/export-report'],
      ['Download RSS Feed', 'feed.xml', '/api/rss'],
      ['Download Link Hub Page', 'link-hub.html', '/api/hub'],
    ];
    const files = {};
    for (const [caption, name, url] of buttons) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(`button:text-is("${caption}")`)]);
      assert.equal(download.suggestedFilename(), name);
      assert.equal(new URL(download.url()).pathname + new URL(download.url()).search, url);
      files[name] = fs.readFileSync(await download.path(), 'utf8');
      assert.equal(files[name], (await app.get(url)).body, name);
    }
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.locator('#historyBox .group').nth(1).locator('button', { hasText: 'Export Group CSV' }).click()]);
    assert.equal(download.suggestedFilename(), 'history-group.csv');
    assert.equal(new URL(download.url()).search, '?group=2');
    files['history-group.csv'] = fs.readFileSync(await download.path(), 'utf8');

    const indexedUrls = [q.already.url, q.found.url, h.found.url, h.already.url, h.all1.url, h.all2.url];
    assert.equal(files['indexed-urls.txt'], indexedUrls.map((u) => `${u}\n`).join(''));
    assert.equal(files['indexed-urls.csv'].split('\n')[0], 'URL,List,Host,Target Website,Ping Date,Index Status');
    assert.equal(files['indexed-urls.csv'].split('\n').length, indexedUrls.length + 2);
    assert.equal(files['full-report.csv'].split('\n').length, 8 + 9 + 2);
    assert.match(files['feed.xml'], /^<\?xml version="1.0" encoding="UTF-8"\?>\n<rss version="2.0">/);
    assert.equal((files['feed.xml'].match(/<item>/g) || []).length, 6, 'indexable and already indexed queue links');
    assert.match(files['link-hub.html'], /<li><a href="https:\/\/site\.theta\.example\/a\?x=&lt;b&gt;&amp;y=&#34;1&#34;">/);
    assert.equal(files['history-group.csv'], 'URL,List,Verdict,Reason,Ping Status,Ping Date,Index Status,Index Detail\n' +
      `${h.all1.url},All sent,indexable,"${passed(200)}",pinged,2025-03-07 14:05,indexed,\n` +
      `${h.all2.url},All sent,indexable,"${passed(200)}",pinged,2025-03-07 14:05,indexed,\n`);

    assert.equal(page.url(), app.baseURL);
    assert.equal(await page.locator('#stats .stat').count(), 6);
  });

  it('copies the indexed URLs through the clipboard, and through the fallback without one', async () => {
    const expected = [q.already.url, q.found.url, h.found.url, h.already.url, h.all1.url, h.all2.url].join('\n');
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.baseURL.replace(/\/$/, '') });
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await page.click('button:text-is("Copy Indexed URLs")');
    await page.waitForFunction(() => document.getElementById('topMsg').textContent === 'Indexed URLs copied - you can paste them anywhere.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);

    // A browser without the asynchronous clipboard: the text is selected in a temporary area
    // and copied with the document's copy command.
    const bare = await browser.newPage();
    try {
      await bare.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
        window.copied = [];
        document.addEventListener('copy', () => {
          const area = document.activeElement;
          window.copied.push(area.value.slice(area.selectionStart, area.selectionEnd));
        });
      });
      await bare.goto(app.baseURL);
      await bare.waitForSelector('#indexedList .iline');
      await bare.click('button:text-is("Copy Indexed URLs")');
      assert.equal(await msg(bare), 'Indexed URLs copied - you can paste them anywhere.');
      assert.deepEqual(await bare.evaluate(() => window.copied), [expected]);
      assert.equal(await bare.locator('body > textarea').count(), 0, 'the temporary area is gone');
    } finally {
      await bare.close();
    }
  });

  it('sends nothing when a confirmation is declined or permanent deletion targets pinged links only', async () => {
    const calls = recordApiCalls(page);
    const before = await app.state();
    const dialogs = [];
    const decline = (d) => { dialogs.push(d.message()); d.dismiss(); };
    page.on('dialog', decline);
    try {
      await page.selectOption('#clearScope', 'pinged');
      await page.click('button:text-is("Permanently Delete (no History copy)")');
      assert.equal(await msg(page), 'To delete permanently, choose a whole list or everything in the queue.');
      assert.deepEqual(dialogs, []);

      await page.selectOption('#clearScope', 'all');
      await page.click('button:text-is("Move to History and Clear")');
      await page.click('button:text-is("Permanently Delete (no History copy)")');
      await page.locator('#historyBox .group').first().locator('button', { hasText: 'Permanently Delete Group' }).click();
      assert.deepEqual(dialogs, [
        'Move the selected links to History and clear them from the queue? Nothing is deleted.',
        'PERMANENTLY delete the selected queue links? This cannot be undone and no History copy is kept.',
        'PERMANENTLY delete this whole history group? This cannot be undone.',
      ]);
      await page.waitForTimeout(300);
      assert.deepEqual(calls, []);
      assert.deepEqual(await app.state(), before);
    } finally {
      page.off('dialog', decline);
      await page.selectOption('#clearScope', 'pinged');
    }
  });

  it('restores one link into the queue and deletes a whole group', async () => {
    const calls = recordApiCalls(page);
    const group = page.locator('#historyBox .group').first();
    if (!(await group.locator('details').evaluate((d) => d.open))) await group.locator('summary').click();
    await group.locator('tbody tr', { hasText: h.unsent.url }).locator('button', { hasText: 'Restore' }).click();
    await page.waitForFunction(() => document.getElementById('topMsg').textContent === 'Link restored to the queue.');
    assert.deepEqual(calls.find((c) => c.path === '/api/restore').body, { groupId: 1, linkId: h.unsent.id });
    await page.waitForFunction(() => document.querySelectorAll('#queueTable tbody tr').length === 9);
    const last = (await queueRows(page)).at(-1);
    assert.deepEqual(last.slice(0, 2), [`${h.unsent.url}\nWinter list`, 'Winter list']);
    assert.match(await page.locator('#historyBox .counts').first().textContent(), /\| Total: 6 \|/);
    assert.deepEqual(await page.$$eval('#chips .chip', (cs) => cs.map((c) => c.textContent)), ['All lists', listA, listB, 'Winter list']);

    page.once('dialog', (d) => d.accept());
    await page.locator('#historyBox .group').nth(1).locator('button', { hasText: 'Permanently Delete Group' }).click();
    await page.waitForFunction(() => document.getElementById('topMsg').textContent === 'History group deleted.');
    assert.deepEqual(calls.find((c) => c.path === '/api/delete-history').body, { groupId: 2 });
    await page.waitForFunction(() => document.querySelectorAll('#historyBox .group').length === 1);
    assert.deepEqual((await app.state()).history.map((g) => g.name), ['Winter list']);
    assert.equal(await page.locator('#stats .stat').last().innerText(), '4\nIndexed (all)');
  });
});

describe('when the program cannot be reached', () => {
  it('says so on the message line instead of staying silent', async () => {
    const app = await startTarnwick(net);
    const page = await browser.newPage();
    try {
      // The first state request fails on its way.
      const stateURL = (u) => u.pathname === '/api/state';
      await page.route(stateURL, (route) => route.abort('connectionreset'));
      await page.goto(app.baseURL);
      await page.waitForFunction(() => document.getElementById('topMsg').textContent.startsWith('Could not'));
      assert.equal(await msg(page), 'Could not reach Tarnwick - is it still running?');
      await page.unroute(stateURL);

      // The program ends while the page is open.
      await page.reload();
      await page.waitForSelector('#stats .stat');
      await page.fill('#urlsText', 'https://nowhere.example/a');
      await app.stop();
      await page.click('#btnAdd');
      await page.waitForFunction(() => document.getElementById('topMsg').textContent.startsWith('Could not'));
      assert.equal(await msg(page), 'Could not reach Tarnwick - is it still running?');
      assert.equal(await page.locator('#btnAdd').isEnabled(), true);
    } finally {
      await page.close();
    }
  });
});
