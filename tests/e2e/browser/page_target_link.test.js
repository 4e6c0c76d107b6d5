// The link to the user's site and the evidence behind each reason as the page shows them, after a
// real check through the fake internet: the three link lines, the evidence under each reason in
// small monospace, the filter "Link to my site missing", the counters, and the link report
// download byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import { startTarnwick } from '../tarnwick.js';
import { msg, openBrowser, openPage, queueRows, screenshotPath, until } from './browser.js';
import { passed } from './seeded.js';

const page = (inner) => `<!DOCTYPE html><html><head><title>Post</title></head><body>${inner}</body></html>`;
const noindexTag = '<meta name="robots" content="noindex">';
const noindexReason = 'Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)';
const notFoundReason = 'Dead link - HTTP 404 (page not found)';
const target = 'https://mysite.example/';

// In queue order: the URL, its page, and the link line the page must show under it.
const LINKS = [
  { url: 'https://a.example/post', body: page('<a href="https://www.mysite.example/">My Site</a>'),
    line: 'Links to your site: followed, anchor “My Site”' },
  { url: 'https://b.example/post', body: page('<a rel="UGC nofollow" href="/x">x</a><a rel="ugc nofollow" href="https://mysite.example/a">a <b>tool</b></a>'),
    line: 'Links to your site: nofollow (ugc), anchor “a tool”' },
  { url: 'https://c.example/post', body: page('<a href="https://other.example/">other</a>') + noindexTag,
    line: "No link to your site found in the page's HTML" },
  { url: 'https://d.example/gone', status: 404, body: page('<a href="https://mysite.example/">My Site</a>'), line: null },
  { url: 'https://e.example/post', body: page('<a href="https://mysite.example/" rel="sponsored">Sponsor "&amp;" co</a>'),
    line: 'Links to your site: nofollow (sponsored), anchor “Sponsor "&" co”' },
];
// Added in a list without a target website: no line, whatever its page holds.
const UNTARGETED = { url: 'https://f.example/post', body: page('<a href="https://mysite.example/">My Site</a>') };

let net;
let browser;
let app;
let tab;
before(async () => {
  [net, browser] = await Promise.all([startFakeInternet(), openBrowser()]);
  for (const l of [...LINKS, UNTARGETED]) net.page(l.url, { status: l.status ?? 200, body: l.body });
  app = await startTarnwick(net);
  tab = await openPage(browser, app);
  for (const [list, targetUrl, links] of [['Targeted', target, LINKS], ['Plain', '', [UNTARGETED]]]) {
    await tab.fill('#listName', list);
    await tab.fill('#targetUrl', targetUrl);
    await tab.fill('#urlsText', links.map((l) => l.url).join('\n'));
    await tab.click('#btnAdd');
    await until(async () => (await msg(tab)).startsWith('Check complete'), 'the check of the added links', 60000);
    await until(async () => (await queueRows(tab)).length === LINKS.length + (list === 'Plain' ? 1 : 0), 'the redraw');
  }
});
after(async () => {
  await tab?.close();
  await app?.stop();
  await browser?.close();
  await net?.stop();
});

describe('a checked queue with a target website', () => {
  it('shows one link line under each link whose page was read for it, the missing one in a warning colour', async () => {
    const lines = await tab.$$eval('#queueTable tbody tr', (rows) =>
      rows.map((r) => { const t = r.querySelector('td.url .tlink'); return t ? t.innerText : null; }));
    assert.deepEqual(lines, [...LINKS.map((l) => l.line), null]);
    const colours = await tab.$$eval('#queueTable .tlink', (ts) => ts.map((t) => [t.classList.contains('warn'), getComputedStyle(t).color]));
    assert.deepEqual(colours.map(([warn]) => warn), [false, false, true, false]);
    assert.equal(colours[2][1], 'rgb(180, 83, 9)');
    assert.notEqual(colours[0][1], colours[2][1]);
    // The URL cell still starts with the URL and the list name.
    assert.equal((await queueRows(tab))[0][0].split('\n').slice(0, 2).join('\n'), `${LINKS[0].url}\nTargeted`);
    await tab.locator('#queueTable').screenshot({ path: screenshotPath('target-link-lines') });
  });

  it('shows the evidence under each reason in small monospace', async () => {
    const results = await tab.$$eval('#queueTable tbody tr', (rows) => rows.map((r) => {
      const cell = r.cells[2];
      return [cell.querySelector('.badge').textContent,
        [...cell.querySelectorAll('.evidence')].map((e) => e.textContent)];
    }));
    assert.deepEqual(results, [
      ['Indexable', []],
      ['Indexable', []],
      ['Not Indexable', [noindexTag]],
      ['Not Indexable', ['HTTP 404']],
      ['Indexable', []],
      ['Indexable', []],
    ]);
    // Each reason, then the fact behind it on its own line.
    const dead = await tab.locator('#queueTable tbody tr').nth(3).locator('td').nth(2).innerText();
    assert.equal(dead, `Not Indexable\n${notFoundReason}\nHTTP 404`);
    const c = await tab.locator('#queueTable tbody tr').nth(2).locator('td').nth(2).innerText();
    assert.equal(c, `Not Indexable\n${noindexReason}\n${noindexTag}`);
    const style = await tab.locator('#queueTable .evidence').first().evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.fontFamily.includes('monospace'), s.fontSize];
    });
    assert.deepEqual(style, [true, '11px']);
    // An indexable link keeps its one muted reason line.
    assert.equal(await tab.locator('#queueTable tbody tr').first().locator('td').nth(2).innerText(),
      `Indexable\n${passed(200)}`);
  });

  it('narrows the table to links whose page lacks the link, and keeps the counters', async () => {
    const option = await tab.$$eval('#filterSel option', (os) => os.map((o) => [o.value, o.textContent]).at(-1));
    assert.deepEqual(option, ['link_missing', 'Link to my site missing']);
    await tab.selectOption('#filterSel', 'link_missing');
    assert.deepEqual((await queueRows(tab)).map((r) => r[0].split('\n')[0]), [LINKS[2].url]);
    const tiles = await tab.$$eval('#stats .stat', (ts) => ts.map((t) => t.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(tiles, ['6 Total in queue', '4 Indexable', '2 Not Indexable', '0 Already Indexed',
      '0 Submitted', '0 Indexed (all)']);
    await tab.selectOption('#filterSel', 'all');
    assert.equal((await queueRows(tab)).length, 6);
  });

  it('downloads the link report byte for byte', async () => {
    const [download] = await Promise.all([tab.waitForEvent('download'), tab.click('button:text-is("Link report (CSV)")')]);
    assert.equal(download.suggestedFilename(), 'link-report.csv');
    assert.equal(new URL(download.url()).pathname, '/api/export-links');
    const file = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(file,
      'URL,Target website,Link found,Rel,Anchor text,Matching links,Verdict\n' +
      'https://a.example/post,https://mysite.example/,yes,,My Site,1,indexable\n' +
      'https://b.example/post,https://mysite.example/,yes,ugc nofollow,a tool,1,indexable\n' +
      'https://c.example/post,https://mysite.example/,no,,,0,not_indexable\n' +
      'https://d.example/gone,https://mysite.example/,,,,,not_indexable\n' +
      'https://e.example/post,https://mysite.example/,yes,sponsored,"Sponsor ""&"" co",1,indexable\n' +
      'https://f.example/post,,,,,,indexable\n');
    assert.equal(file, (await app.get('/api/export-links')).body);
    assert.equal(tab.url(), app.baseURL);
  });
});
