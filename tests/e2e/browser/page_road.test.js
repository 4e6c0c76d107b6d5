// The road of two lists through the page, against the real binary: add and check with live
// progress, the INDEX NOW run, index status into Step 3, copying, clearing into history and the
// history group's own index check. Backlink pages are served from a loopback site whose answers
// the test releases one by one (the program reaches loopback directly); the search page and the
// ping services are the fake internet's.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { PING, SEARCH, startFakeInternet } from '../fake_internet.js';
import { startTarnwick } from '../tarnwick.js';
import { eventually, msg, openBrowser, queueRows, recordApiCalls, screenshot, until } from './browser.js';
import { notSubmitted, passed, submitted } from './seeded.js';

// A site on 127.0.0.1 whose pages answer only once the test opens them.
async function startGatedSite() {
  const waiting = new Map();
  const opened = new Set();
  const server = http.createServer((req, res) => {
    const answer = () => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!DOCTYPE html><html><body><p>A post that links to my site.</p></body></html>');
    };
    if (req.url === '/robots.txt') {
      res.writeHead(404);
      return res.end();
    }
    if (opened.has(req.url)) return answer();
    waiting.set(req.url, [...(waiting.get(req.url) ?? []), answer]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (p) => base + p,
    asked: (p) => (waiting.get(p) ?? []).length,
    open(p) {
      opened.add(p);
      for (const answer of waiting.get(p) ?? []) answer();
      waiting.delete(p);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const progressText = (page) => page.locator('#checkProgress').evaluate((e) => (e.hidden ? null : e.textContent));
const waitMsg = (page, text) => page.waitForFunction((t) => document.getElementById('topMsg').textContent === t, text);
const rowOf = (page, url) => page.locator('#queueTable tbody tr', { has: page.locator('td.url', { hasText: url }) });

describe('the road of two lists through the page', () => {
  let net;
  let browser;
  let site;
  let app;
  let page;
  let calls;
  const deadURL = 'https://dead.blog.example/old-post';
  const posts = ['/post/1', '/post/2', '/post/3', '/post/4'];
  let url;
  const idOf = async (u) => (await app.state()).links.find((l) => l.url === u).id;

  before(async () => {
    [net, browser, site] = await Promise.all([startFakeInternet(), openBrowser(), startGatedSite()]);
    url = site.url;
    net.page(deadURL, { status: 404, body: 'gone' });
    app = await startTarnwick(net);
    page = await browser.newPage();
    calls = recordApiCalls(page);
    await page.goto(app.baseURL);
    await page.waitForSelector('#stats .stat');
  });
  after(async () => {
    await page?.close();
    await app?.stop();
    await site?.close();
    await browser?.close();
    await net?.stop();
  });

  it('adds a list and shows each verdict as it arrives, with the progress line', async () => {
    await page.fill('#listName', 'Guest posts');
    await page.fill('#targetUrl', 'https://www.my-site.example/');
    await page.fill('#urlsText', [url('/post/1'), url('/post/2'), url('/post/3'), deadURL].join('\n'));
    await page.click('#btnAdd');

    // The dead page answers at once, the three posts wait for the test.
    await until(async () => (await progressText(page)) === '1 of 4 checked', 'the dead link to be checked');
    await until(async () => site.asked('/post/1') && site.asked('/post/2') && site.asked('/post/3'), 'the posts to be asked for');
    assert.equal(await msg(page), 'Adding and checking your links - please wait...');
    assert.equal(await page.locator('#btnAdd').isDisabled(), true);
    assert.deepEqual((await queueRows(page)).map((r) => r[2].split('\n')[0]),
      ['Not checked', 'Not checked', 'Not checked', 'Not Indexable']);

    site.open('/post/2');
    await until(async () => (await progressText(page)) === '2 of 4 checked', 'the second post to be checked');
    assert.equal((await rowOf(page, url('/post/2')).locator('td').nth(2).innerText()), `Indexable\n${passed(200)}`);
    assert.equal(await msg(page), 'Adding and checking your links - please wait...');
    await screenshot(page, 'checking-1280x860');

    site.open('/post/1');
    site.open('/post/3');
    await waitMsg(page, 'Check complete: 4 link(s) checked. Indexable links light up the INDEX NOW button - click it to submit them.');
    assert.equal(await progressText(page), null);
    assert.equal(await page.locator('#btnAdd').isEnabled(), true);
    assert.equal(await page.locator('#urlsText').inputValue(), '');
    assert.equal(await page.locator('#listName').inputValue(), 'Guest posts');
    await eventually(() => page.locator('#btnTopIndex').innerText(), 'INDEX NOW (3)');
    const ids = (await app.state()).links.map((l) => l.id);
    assert.deepEqual(calls.find((c) => c.path === '/api/check').body, { ids });

    // One link checked again: its own progress line, then the completion message.
    site.open('/post/4');
    await page.fill('#listName', 'Forum');
    await page.fill('#targetUrl', 'https://other-site.example/');
    await page.fill('#urlsText', url('/post/4'));
    await page.click('#btnAdd');
    await waitMsg(page, 'Check complete: 1 link(s) checked. Indexable links light up the INDEX NOW button - click it to submit them.');

    const recheck = [];
    net.page(deadURL, { status: 410, body: 'gone for good' });
    const checkURL = (u) => u.pathname === '/api/check';
    await page.route(checkURL, async (route) => {
      recheck.push(JSON.parse(route.request().postData()));
      await until(async () => (await progressText(page)) === '0 of 1 checked', 'the re-check progress line');
      await route.continue();
    });
    await rowOf(page, deadURL).locator('button', { hasText: 'Re-check' }).click();
    await waitMsg(page, 'Re-check complete.');
    assert.deepEqual(recheck, [{ ids: [await idOf(deadURL)] }]);
    // The reason, then the evidence behind it.
    await eventually(() => rowOf(page, deadURL).locator('td').nth(2).innerText(), 'Not Indexable\nDead link - HTTP 410 (page not found)\nHTTP 410');
    assert.equal(await progressText(page), null);
    await page.unroute(checkURL);
  });

  it('submits every ready link one by one with live cells, counters and the final message', async () => {
    const ready = await Promise.all(posts.map((p) => idOf(url(p))));
    // The services refuse the second link; the request for the third is lost on its way.
    const [, refused, lost] = ready;
    const asked = [];
    const released = [];
    const replies = [];
    const pingURL = (u) => u.pathname === '/api/ping-one';
    await page.route(pingURL, async (route) => {
      const { id } = JSON.parse(route.request().postData());
      asked.push(id);
      await until(() => released.includes(id), `the test to release link ${id}`, 30000);
      if (id === lost) return route.abort('connectionreset');
      net.pingAll(id === refused ? PING.fault : PING.accept);
      const response = await route.fetch();
      replies.push(await response.json());
      await route.fulfill({ response });
    });
    assert.equal(await page.locator('#btnStepIndex').innerText(), 'INDEX NOW (4)');
    await page.click('#btnStepIndex');

    const cell = (u) => rowOf(page, u).locator('td').nth(3);
    for (let i = 0; i < ready.length; i++) {
      await until(() => asked.length === i + 1, `submission ${i + 1}`);
      assert.equal(asked[i], ready[i], 'queue order');
      assert.equal(await cell(url(posts[i])).innerText(), 'Indexing...');
      assert.equal(await cell(url(posts[i])).locator('.spin').count(), 1);
      assert.equal(await msg(page), 'Indexing 4 link(s) - please wait...');
      assert.equal(await page.locator('#indexHint').innerText(), "Indexing in progress - watch each link's status in the table below.");
      for (const id of ['btnTopIndex', 'btnStepIndex', 'btnTopStatus']) assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
      if (i === 3) {
        assert.equal(await cell(url(posts[0])).innerText(), `Submitted\n${submitted}`);
        assert.equal(await cell(url(posts[0])).locator('.badge.b-pinged').count(), 1);
        assert.equal(await cell(url(posts[1])).innerText(), notSubmitted);
        assert.equal(await cell(url(posts[2])).innerText(), 'Submission could not be completed - please try again.');
        assert.equal(await page.locator('#stats .stat').nth(4).innerText(), '1\nSubmitted');
        await page.locator('#queueTable').evaluate((e) =>
          window.scrollTo({ top: e.getBoundingClientRect().top + window.scrollY - 130, behavior: 'instant' }));
        await screenshot(page, 'indexing-1280x860');
      }
      released.push(ready[i]);
    }
    // The refused link is counted as failed, the lost request is not; two replies carried a site
    // ping (one per target website) and the sentence appears once.
    const final = 'Done: 2 of 4 link(s) submitted. 1 link(s) could not be submitted; click INDEX NOW again later ' +
      'to retry them. Your website was also submitted. Submitted — your URL will be indexed as soon as possible.';
    await waitMsg(page, final);
    await page.unroute(pingURL);
    net.pingAll(PING.accept);
    assert.deepEqual(replies.map((r) => [r.ok, r.sitePing?.target]), [
      [true, 'https://www.my-site.example/'], [false, undefined], [true, 'https://other-site.example/']]);

    assert.equal((await app.state()).links.filter((l) => l.status === 'pinged').length, 2);
    const stampedCell = await cell(url(posts[0])).innerText();
    assert.match(stampedCell, /^Submitted\n\d{4}-\d\d-\d\d \d\d:\d\d\n/);
    assert.equal(stampedCell.split('\n')[2], submitted);
    assert.equal(await cell(url(posts[1])).innerText(), `Not submitted yet\n${notSubmitted}`);
    assert.equal(await cell(url(posts[2])).innerText(), 'Not submitted yet');
    assert.equal(await page.locator('#btnTopIndex').innerText(), 'INDEX NOW (2)');
    assert.equal(await page.locator('#btnTopStatus').isEnabled(), true);
    assert.equal(await page.locator('#stats .stat').nth(4).innerText(), '2\nSubmitted');
  });

  it('refreshes the index status of every submitted link into Step 3, whatever the view', async () => {
    net.search(url('/post/1'), SEARCH.hits(url('/post/1')));
    await page.locator('#chips .chip', { hasText: 'Forum' }).click();
    await page.selectOption('#filterSel', 'unchecked');
    const pinged = await Promise.all(['/post/1', '/post/4'].map((p) => idOf(url(p))));

    let seenMessage;
    const checkIndexURL = (u) => u.pathname === '/api/checkindex';
    await page.route(checkIndexURL, async (route) => {
      seenMessage = await msg(page);
      await route.continue();
    });
    await page.click('#btnTopStatus');
    await waitMsg(page, 'Index status updated. Confirmed indexed links are in Step 3 below.');
    await page.unroute(checkIndexURL);
    assert.equal(seenMessage, 'Checking index status for 2 submitted link(s) - please wait...');
    assert.deepEqual(calls.filter((c) => c.path === '/api/checkindex').map((c) => c.body), [{ ids: pinged }]);
    await eventually(() => page.locator('#indexedList .iline').allInnerTexts(), [`${url('/post/1')} (Guest posts)`]);
    assert.equal(await page.locator('#stats .stat').nth(5).innerText(), '1\nIndexed (all)');

    await page.selectOption('#filterSel', 'not_indexed');
    assert.deepEqual((await queueRows(page)).map((r) => r[0].split('\n')[0]), [url('/post/4')]);
    await page.locator('#chips .chip', { hasText: 'All lists' }).click();
    await page.selectOption('#filterSel', 'all');

    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.baseURL.replace(/\/$/, '') });
    await page.click('button:text-is("Copy Indexed URLs")');
    await waitMsg(page, 'Indexed URLs copied - you can paste them anywhere.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url('/post/1'));
  });

  it('clears submitted links into history, then a whole list, and checks a group', async () => {
    page.on('dialog', (d) => d.accept());
    await page.locator('#chips .chip', { hasText: 'Forum' }).click();
    await page.click('button:text-is("Move to History and Clear")');
    await waitMsg(page, '2 link(s) moved to History. The queue is ready for your next list.');
    const guestList = (await app.state()).batches.find((b) => b.name === 'Guest posts').id;
    assert.deepEqual(calls.filter((c) => c.path === '/api/archive').map((c) => c.body), [{ scope: 'pinged', batchId: guestList }]);
    await eventually(async () => (await queueRows(page)).map((r) => r[0].split('\n')[0]), [url('/post/2'), url('/post/3'), deadURL]);
    assert.deepEqual(await page.$$eval('#chips .chip.on', (cs) => cs.map((c) => c.textContent)), ['All lists']);

    const counts = () => page.$$eval('#historyBox .grouphead', (hs) => hs.map((x) =>
      `${x.querySelector('b').textContent}: ${x.querySelector('.counts').textContent.replace(/^Archived: [^|]+\| /, '')}`));
    assert.deepEqual(await counts(), [
      'Guest posts: Total: 1 | Sent for indexing: 1 | Indexed: 1 | Sent but not indexed yet: 0 | Not indexable: 0',
      'Forum: Total: 1 | Sent for indexing: 1 | Indexed: 0 | Sent but not indexed yet: 1 | Not indexable: 0',
    ]);

    await page.selectOption('#clearScope', 'batch');
    await page.selectOption('#clearBatch', String(guestList));
    await page.click('button:text-is("Move to History and Clear")');
    await waitMsg(page, '3 link(s) moved to History. The queue is ready for your next list.');
    assert.deepEqual(calls.filter((c) => c.path === '/api/archive').at(-1).body, { scope: 'batch', batchId: guestList });
    await eventually(() => page.locator('#queueTable').innerText(), 'No links in the current view. Add backlinks in Step 1 above.');
    assert.equal(await page.locator('#clearBatch option').count(), 0);
    assert.deepEqual((await counts())[2],
      'Guest posts: Total: 3 | Sent for indexing: 0 | Indexed: 0 | Sent but not indexed yet: 0 | Not indexable: 1');

    net.search(url('/post/4'), SEARCH.hits(url('/post/4')));
    await page.locator('#historyBox .group').nth(1).locator('button', { hasText: 'Check Index Status for this group' }).click();
    await waitMsg(page, 'History group index status updated.');
    const forumGroup = (await app.state()).history[1].id;
    assert.deepEqual(calls.filter((c) => c.path === '/api/checkindex-history').map((c) => c.body), [{ groupId: forumGroup }]);
    await eventually(async () => (await counts())[1],
      'Forum: Total: 1 | Sent for indexing: 1 | Indexed: 1 | Sent but not indexed yet: 0 | Not indexable: 0');
    assert.deepEqual(await page.locator('#indexedList .iline').allInnerTexts(),
      [`${url('/post/1')} (Guest posts)`, `${url('/post/4')} (Forum)`]);

    // With the queue empty both clearing actions send list id 0.
    await page.selectOption('#clearScope', 'all');
    await page.click('button:text-is("Move to History and Clear")');
    await waitMsg(page, '0 link(s) moved to History. The queue is ready for your next list.');
    await page.click('button:text-is("Permanently Delete (no History copy)")');
    await waitMsg(page, 'Selected queue links permanently deleted.');
    assert.deepEqual(calls.filter((c) => c.path === '/api/archive').at(-1).body, { scope: 'all', batchId: 0 });
    assert.deepEqual(calls.filter((c) => c.path === '/api/delete-queue').map((c) => c.body), [{ scope: 'all', batchId: 0 }]);
    assert.deepEqual(net.strayRequests(), []);
  });
});
