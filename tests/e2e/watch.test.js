// Watch through the real program and the fake internet: re-checks of a watched list with the
// page changed between looks, the states a look leads to, the change log, the answers and
// errors of the watch endpoints, runs due at start-up, and `tarnwick --run-due`.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from './fake_internet.js';
import { startNotifications } from './notifications.js';
import { binarySystem, runDue, startTarnwick } from './tarnwick.js';

const SITE = 'https://mysite.example/';
const page = (inner) => `<!DOCTYPE html><html><head><title>Post</title></head><body>${inner}</body></html>`;
const withLink = (anchor = 'My Site', rel = '') =>
  page(`<p>Read <a href="${SITE}"${rel ? ` rel="${rel}"` : ''}>${anchor}</a> now.</p>`);
const withoutLink = page('<p>Nothing here any more.</p>');

// Local time to the minute, as the program writes it.
function minute(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// Shortens the politeness gap for the tests that are not about it.
const quick = { TARNWICK_WATCH_HOST_GAP_MS: '20' };

async function addList(app, urls, name = 'Guest posts') {
  const added = await app.api('/api/add', { text: urls.join('\n'), listName: name, targetUrl: SITE });
  const state = await app.state();
  const batch = state.batches.find((b) => b.name === name);
  return { ids: added.addedIds, batchId: batch.id };
}

const linkOf = async (app, id) => (await app.state()).links.find((l) => l.id === id);

// One run of the list, with the minutes it started and ended in.
async function runList(app, batchId) {
  const from = minute();
  const answer = await app.api('/api/watch-run', { scope: 'batch', id: batchId });
  return { answer, minutes: [from, minute()] };
}

describe('watch runs', () => {
  let net;
  let app;
  before(async () => {
    net = await startFakeInternet();
    app = await startTarnwick(net, { env: quick });
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('confirms a removed link as lost on the second miss and tells its restoration', async () => {
    const url = 'https://blog.removed.example/post';
    net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, [url], 'Removed');
    const set = await app.api('/api/watch', { scope: 'batch', id: batchId, days: 7 });
    assert.deepEqual(set, { ok: true, watched: 1 });

    let run = await runList(app, batchId);
    assert.deepEqual(run.answer, { checked: 1, gone: 0, lost: 0, ok: true, restored: 0, runs: 1, unverified: 0 });
    let link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'ok');
    assert.equal(link.changes, undefined);

    net.page(url, { body: withoutLink });
    run = await runList(app, batchId);
    link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'missing');
    assert.equal(link.watch.misses, 1);
    assert.equal(link.changes, undefined, 'one miss is not a loss');
    assert.equal(run.answer.lost, 0);

    run = await runList(app, batchId);
    link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'lost');
    assert.equal(link.watch.misses, 2);
    assert.ok(run.minutes.includes(link.watch.since), `${link.watch.since} is the second miss's minute`);
    assert.deepEqual(link.changes.map((c) => [c.kind, c.from, c.to]), [['lost', 'missing', 'lost']]);
    assert.equal(run.answer.lost, 1);

    net.page(url, { body: withLink() });
    run = await runList(app, batchId);
    link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'ok');
    assert.equal(link.watch.misses, 0);
    assert.deepEqual(link.changes.map((c) => [c.kind, c.from, c.to]), [['lost', 'missing', 'lost'], ['restored', 'lost', 'ok']]);
    assert.equal(run.answer.restored, 1);

    const changes = (await app.api('/api/changes')).changes;
    assert.deepEqual(changes.map((c) => [c.id, c.url, c.list, c.kind]), [
      [ids[0], url, 'Removed', 'restored'],
      [ids[0], url, 'Removed', 'lost'],
    ]);
    assert.deepEqual(Object.keys(changes[0]), ['id', 'url', 'list', 'at', 'kind', 'from', 'to']);
    assert.match(app.appLog(), /Watch run: "Removed" - 1 checked, 1 lost, 0 gone, 0 restored, 0 unverified\n/);
    assert.match(app.appLog(), /Watch run: "Removed" - 1 checked, 0 lost, 0 gone, 1 restored, 0 unverified\n/);
  });

  it('counts a re-check of a watched queue link as a look', async () => {
    const url = 'https://blog.rechecked.example/post';
    net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, [url], 'Rechecked');
    await app.api('/api/check', { ids });
    assert.equal((await linkOf(app, ids[0])).watch, undefined, 'not watched: no watch state');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 7 });
    await runList(app, batchId);
    net.page(url, { body: withoutLink });
    await app.api('/api/check', { ids });
    let link = await linkOf(app, ids[0]);
    assert.deepEqual([link.watch.state, link.watch.misses], ['missing', 1]);
    await app.api('/api/check', { ids });
    link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'lost');
    assert.deepEqual(link.changes.map((c) => c.kind), ['lost']);
  });

  it('downloads the changes as changes.csv, in the order of /api/changes', async () => {
    const url = 'https://blog.csv.example/post?a=1&b=2';
    net.page(url, { body: withLink('best tents, cheap') });
    const { batchId } = await addList(app, [url], 'Posts, "guest"');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    await runList(app, batchId);
    net.page(url, { body: withLink('click "here"') });
    await runList(app, batchId);
    const changes = (await app.api('/api/changes')).changes;
    const quote = (field) => (/[",\r\n]/.test(field) || /^\s/.test(field) ? `"${field.replace(/"/g, '""')}"` : field);
    const expected = ['Date,URL,List,Change,From,To', ...changes.map((c) => [c.at, c.url, c.list, c.kind, c.from, c.to].map(quote).join(','))]
      .join('\n') + '\n';
    const download = await app.get('/api/export-changes');
    assert.equal(download.status, 200);
    assert.equal(download.headers['content-type'], 'text/csv');
    assert.equal(download.headers['content-disposition'], 'attachment; filename="changes.csv"');
    assert.equal(download.body, expected);
    assert.match(download.body, /,https:\/\/blog\.csv\.example\/post\?a=1&b=2,"Posts, ""guest""",anchor,"best tents, cheap","click ""here"""\n/);
  });

  it('calls a page that answers 404 twice gone', async () => {
    const url = 'https://blog.deleted.example/post';
    net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, [url], 'Deleted');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    await runList(app, batchId);
    net.page(url, { status: 404, body: 'gone' });
    await runList(app, batchId);
    assert.equal((await linkOf(app, ids[0])).watch.state, 'missing');
    const run = await runList(app, batchId);
    const link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'gone');
    assert.equal(run.answer.gone, 1);
    assert.deepEqual(link.changes.filter((c) => c.kind === 'gone').map((c) => [c.from, c.to]), [['missing', 'gone']]);
  });

  it('never calls a page it could not see lost', async () => {
    const url = 'https://blog.flaky.example/post';
    net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, [url], 'Flaky');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    await runList(app, batchId);
    const answers = [
      { status: 503, body: 'busy' },
      { status: 429, body: 'slow down' },
      { status: 403, body: '<html><body>Checking your browser</body></html>' },
    ];
    let unverified = 0;
    for (let look = 0; look < 10; ++look) {
      const answer = answers[look % answers.length];
      net.page(url, answer);
      const run = await runList(app, batchId);
      unverified += run.answer.unverified;
      const link = await linkOf(app, ids[0]);
      assert.equal(link.watch.state, 'unverified');
      assert.equal(link.watch.cause, link.reasons[0]);
      assert.match(link.watch.cause, new RegExp(String(answer.status)));
      assert.equal(link.watch.misses, 0);
      assert.equal(run.answer.lost + run.answer.gone, 0);
    }
    assert.equal(unverified, 10);

    // ok, a miss, ok: no loss.
    net.page(url, { body: withLink() });
    await runList(app, batchId);
    net.page(url, { body: withoutLink });
    await runList(app, batchId);
    net.page(url, { body: withLink() });
    const run = await runList(app, batchId);
    const link = await linkOf(app, ids[0]);
    assert.equal(link.watch.state, 'ok');
    assert.equal(link.changes, undefined);
    assert.equal(run.answer.restored, 0);
  });

  it('logs each change of rel, anchor and verdict once, with what it was and became', async () => {
    const url = 'https://blog.edited.example/post';
    net.page(url, { body: withLink('best tents') });
    const { ids, batchId } = await addList(app, [url], 'Edited');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 3 });
    await runList(app, batchId);
    const steps = [
      { body: withLink('best tents', 'nofollow ugc'), change: ['rel', 'followed', 'nofollow ugc'] },
      { body: withLink('click here', 'nofollow ugc'), change: ['anchor', 'best tents', 'click here'] },
      { body: withLink('  Click   HERE ', 'ugc nofollow'), change: null },
      { body: withLink('  Click   HERE ', 'ugc nofollow'), change: null },
      {
        body: withLink('  Click   HERE ', 'ugc nofollow').replace('<head>', '<head><meta name="robots" content="noindex">'),
        change: ['verdict', 'indexable', 'not_indexable'],
      },
    ];
    let expected = [];
    for (const step of steps) {
      net.page(url, { body: step.body });
      await runList(app, batchId);
      if (step.change) expected = [...expected, step.change];
      const link = await linkOf(app, ids[0]);
      assert.deepEqual((link.changes ?? []).map((c) => [c.kind, c.from, c.to]), expected);
    }
  });

  it('answers errors exactly and changes nothing', async () => {
    const url = 'https://blog.errors.example/post';
    net.page(url, { body: withLink() });
    const { batchId } = await addList(app, [url], 'Errors');
    const before = fs.readFileSync(path.join(app.dir, 'tarnwick_data.json'));
    const cases = [
      ['/api/watch', { scope: 'batch', id: batchId, days: 2 }, 'days must be 0, 1, 3 or 7'],
      ['/api/watch', { scope: 'batch', id: batchId }, 'days must be 0, 1, 3 or 7'],
      ['/api/watch', { scope: 'batch', id: batchId, days: '7' }, 'days must be 0, 1, 3 or 7'],
      ['/api/watch', { scope: 'list', id: batchId, days: 7 }, 'scope must be batch or group'],
      ['/api/watch', { scope: 'batch', id: 99999, days: 7 }, 'list not found'],
      ['/api/watch', { scope: 'group', id: 99999, days: 7 }, 'group not found'],
      ['/api/watch-run', { scope: 'queue', id: batchId }, 'scope must be batch or group'],
      ['/api/watch-run', { scope: 'batch', id: 99999 }, 'list not found'],
      ['/api/watch-run', { scope: 'group', id: 99999 }, 'group not found'],
    ];
    for (const [route, body, error] of cases) {
      const answer = await app.api(route, body);
      assert.deepEqual(answer, { error, ok: false }, `${route} ${JSON.stringify(body)}`);
    }
    const raw = await fetch(`${app.baseURL}api/watch`, { method: 'POST', body: JSON.stringify({ Scope: 'BATCH', ID: batchId, Days: 9 }) });
    assert.equal(await raw.text(), '{"error":"days must be 0, 1, 3 or 7","ok":false}\n');
    assert.deepEqual(fs.readFileSync(path.join(app.dir, 'tarnwick_data.json')), before);
  });

  it('sets, keeps and clears a watch as its members say', async () => {
    const url = 'https://blog.setting.example/post';
    net.page(url, { body: withLink() });
    const { batchId } = await addList(app, [url], 'Setting');
    const batchOf = async () => (await app.state()).batches.find((b) => b.id === batchId);
    const set = minute();
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    const watched = await batchOf();
    assert.deepEqual(Object.keys(watched), ['id', 'name', 'watch']);
    assert.equal(watched.watch.days, 1);
    assert.ok([set, minute()].includes(watched.watch.nextAt) || watched.watch.nextAt > set);

    // The first run comes at once, by itself, and moves the next one a day on.
    const deadline = Date.now() + 20000;
    while ((await batchOf()).watch.nextAt <= minute() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const next = (await batchOf()).watch.nextAt;
    assert.ok(next > minute(), `next run ${next} is later than now`);
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 7 });
    assert.deepEqual((await batchOf()).watch, { days: 7, nextAt: next }, 'changing the days keeps the next run');

    assert.deepEqual(await app.api('/api/watch', { scope: 'batch', id: batchId, days: 0 }), { ok: true, watched: 1 });
    assert.deepEqual(Object.keys(await batchOf()), ['id', 'name']);

    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 3 });
    await app.api('/api/archive', { scope: 'batch', batchId });
    const group = (await app.state()).history.find((g) => g.name === 'Setting');
    assert.equal(group.watch.days, 3, 'the group keeps the watch of its list');
    assert.deepEqual(await app.api('/api/watch', { scope: 'group', id: group.id, days: 1 }), { ok: true, watched: 1 });
  });
});

// The desktop's notification service is a Linux one: the Windows program shows a balloon.
describe('the desktop is told of losses and restorations', { skip: binarySystem === 'windows' }, () => {
  let net;
  let desktop;
  let app;
  before(async () => {
    net = await startFakeInternet();
    desktop = await startNotifications();
    app = await startTarnwick(net, { env: { ...quick, ...desktop.env } });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await net?.stop();
  });

  const waitForRecords = async (count) => {
    const deadline = Date.now() + 10000;
    while (desktop.records().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    return desktop.records();
  };

  it('sends one notification for a run that lost a link, and none for runs that did not', async () => {
    const url = 'https://blog.told.example/post';
    net.page(url, { body: withLink() });
    const { batchId } = await addList(app, [url], 'Told "list"');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    await runList(app, batchId);
    net.page(url, { body: withoutLink });
    await runList(app, batchId);
    net.page(url, { body: withLink() });
    await runList(app, batchId);
    // ok, miss, ok: nothing lost, nothing to tell.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(desktop.records(), []);

    net.page(url, { body: withoutLink });
    await runList(app, batchId);
    const run = await runList(app, batchId);
    assert.equal(run.answer.lost, 1);
    const records = await waitForRecords(1);
    assert.equal(records.length, 1);
    assert.equal(records[0].summary, 'Tarnwick');
    assert.equal(records[0].body, '1 lost, 0 gone, 0 restored in "Told "list""');

    net.page(url, { body: withLink() });
    await runList(app, batchId);
    const told = await waitForRecords(2);
    assert.deepEqual(told.map((r) => r.body), ['1 lost, 0 gone, 0 restored in "Told "list""', '0 lost, 0 gone, 1 restored in "Told "list""']);
  });

  it('goes on when the desktop cannot be told', async () => {
    await desktop.stopService();
    const url = 'https://blog.untold.example/post';
    net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, [url], 'Untold');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    await runList(app, batchId);
    net.page(url, { body: withoutLink });
    await runList(app, batchId);
    const run = await runList(app, batchId);
    assert.equal(run.answer.lost, 1);
    assert.equal((await linkOf(app, ids[0])).watch.state, 'lost');
    assert.match(app.appLog(), /Watch run: "Untold" - 1 checked, 1 lost, 0 gone, 0 restored, 0 unverified\n/);
  });
});

describe('a watch run is polite', () => {
  let net;
  let app;
  before(async () => {
    net = await startFakeInternet();
    app = await startTarnwick(net); // the gap between two starts to one host as it ships: 1 s
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  const pageRequests = (host) => net.requestsTo(host).filter((r) => r.method === 'GET');

  it('keeps one request open to a host and starts them at least a second apart', async () => {
    const host = 'busy.example';
    const urls = Array.from({ length: 6 }, (_, i) => `https://${host}/post-${i}`);
    for (const url of urls) net.page(url, { body: withLink(), delayMs: 150 });
    const { ids, batchId } = await addList(app, urls, 'One host');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    const run = await app.api('/api/watch-run', { scope: 'batch', id: batchId });
    assert.equal(run.checked, 6);
    const requests = pageRequests(host).sort((a, b) => a.arrivedAt - b.arrivedAt);
    assert.ok(requests.length >= 6, `${requests.length} requests`);
    for (let i = 1; i < requests.length; ++i) {
      assert.ok(requests[i].arrivedAt >= requests[i - 1].answeredAt, `request ${i} came while ${i - 1} was open`);
      assert.ok(requests[i].arrivedAt - requests[i - 1].arrivedAt >= 990, `starts ${requests[i].arrivedAt - requests[i - 1].arrivedAt} ms apart`);
    }
    const search = net.requestsTo('www.bing.com').filter((r) => r.method === 'GET').sort((a, b) => a.arrivedAt - b.arrivedAt);
    for (let i = 1; i < search.length; ++i) assert.ok(search[i].arrivedAt - search[i - 1].arrivedAt >= 990, 'the search is one host too');
    for (const id of ids) assert.equal((await linkOf(app, id)).watch.state, 'ok');
  });

  it('waits out a short Retry-After and checks the host\'s links in the same run', async () => {
    const host = 'pausing.example';
    const urls = Array.from({ length: 3 }, (_, i) => `https://${host}/p${i}`);
    net.page(urls[0], { sequence: [{ status: 429, headers: { 'retry-after': '2' }, body: 'slow down' }, { body: withLink() }] });
    for (const url of urls.slice(1)) net.page(url, { body: withLink() });
    const { ids, batchId } = await addList(app, urls, 'Pausing');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    const run = await app.api('/api/watch-run', { scope: 'batch', id: batchId });
    assert.deepEqual([run.checked, run.unverified], [3, 0]);
    const requests = pageRequests(host).sort((a, b) => a.arrivedAt - b.arrivedAt);
    const paused = requests.findIndex((r) => r.path === '/p0');
    assert.ok(requests[paused + 1].arrivedAt - requests[paused].answeredAt >= 1990, 'nothing to the host for 2 s');
    for (const id of ids) assert.equal((await linkOf(app, id)).watch.state, 'ok');
  });

  it('leaves a host that asks for an hour to the next run, counted nowhere', async () => {
    const host = 'closed.example';
    const urls = Array.from({ length: 3 }, (_, i) => `https://${host}/c${i}`);
    net.page(urls[0], { status: 503, headers: { 'retry-after': '3600' }, body: 'maintenance' });
    for (const url of urls.slice(1)) net.page(url, { body: withLink() });
    const other = 'https://open.example/post';
    net.page(other, { body: withLink() });
    const { ids, batchId } = await addList(app, [...urls, other], 'Closed');
    await app.api('/api/watch', { scope: 'batch', id: batchId, days: 1 });
    const run = await app.api('/api/watch-run', { scope: 'batch', id: batchId });
    assert.deepEqual([run.checked, run.unverified, run.lost], [1, 0, 0]);
    for (const id of ids.slice(0, 3)) assert.equal((await linkOf(app, id)).watch, undefined);
    assert.equal((await linkOf(app, ids[3])).watch.state, 'ok');
    assert.equal(pageRequests(host).length, 1, 'one request, then nothing more to that host');
    assert.match(app.appLog(), /Watch run: "Closed" - 1 checked, 0 lost, 0 gone, 0 restored, 0 unverified\n/);
  });
});

describe('watch runs due at start-up and from the command line', () => {
  let net;
  before(async () => {
    net = await startFakeInternet();
  });
  after(async () => {
    await net?.stop();
  });

  // A data folder whose list of `urls` fell due three weekly intervals ago.
  function dueFolder(urls) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-watch-'));
    const links = urls.map((url, i) => ({
      id: i + 1, url, host: new URL(url).host, batchId: 1, batchName: 'Due list', targetUrl: SITE,
      verdict: 'unchecked', reasons: null, httpStatus: 0, finalUrl: '', status: 'queued', pingAttempts: 0,
      pingedAt: '', pingDetail: '', indexStatus: 'unknown', indexDetail: '', createdAt: '2026-01-01 10:00',
    }));
    const three = new Date(Date.now() - 21 * 24 * 3600 * 1000);
    const state = {
      nextId: urls.length + 1, nextBatchId: 2, nextGroupId: 1, links,
      batches: [{ id: 1, name: 'Due list', watch: { days: 7, nextAt: minute(three) } }],
      history: [], shortcutCreated: true,
    };
    fs.writeFileSync(path.join(dir, 'tarnwick_data.json'), JSON.stringify(state, null, 2));
    return dir;
  }

  const afterDays = (text, days) => {
    const [date, time] = text.split(' ');
    const [y, m, d] = date.split('-').map(Number);
    return `${minute(new Date(y, m - 1, d + days)).slice(0, 10)} ${time}`;
  };

  it('checks each link of a list due three intervals ago once at start-up', async () => {
    const urls = ['https://due.one.example/a', 'https://due.two.example/b'];
    for (const url of urls) net.page(url, { body: withLink() });
    const dir = dueFolder(urls);
    const started = minute();
    const app = await startTarnwick(net, { dir, env: quick });
    try {
      const deadline = Date.now() + 20000;
      while (!/Watch run: "Due list"/.test(app.appLog()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.match(app.appLog(), /Watch run: "Due list" - 2 checked, 0 lost, 0 gone, 0 restored, 0 unverified\n/);
      for (const url of urls) assert.equal(net.requestsTo(new URL(url).host, { path: '/' + url.split('/').pop() }).length, 1);
      const batch = (await app.state()).batches[0];
      assert.ok([afterDays(started, 7), afterDays(minute(), 7)].includes(batch.watch.nextAt), batch.watch.nextAt);
      assert.equal(app.appLog().match(/Watch run:/g).length, 1, 'one run, not one per missed interval');
    } finally {
      await app.stop();
    }
  });

  // Also beside a data file that counts as large, whose changes go to its journal first: the
  // command leaves the data file alone behind, with everything in it.
  for (const [kind, env] of [['', quick], [' (changes saved in the journal)', { ...quick, TARNWICK_JOURNAL_FROM_BYTES: '0' }]]) {
    it(`runs what is due alone, and prints the run${kind}`, async () => {
      const url = 'https://due.alone.example/post';
      net.page(url, { body: withLink() });
      const dir = dueFolder([url]);
      try {
        const result = await runDue(net, { dir, env });
        assert.equal(result.code, 0, result.stderr);
        assert.equal(result.stdout, 'Watch run: "Due list" - 1 checked, 0 lost, 0 gone, 0 restored, 0 unverified\n');
        const data = JSON.parse(fs.readFileSync(path.join(dir, 'tarnwick_data.json'), 'utf8'));
        assert.equal(data.links[0].watch.state, 'ok');
        assert.ok(data.batches[0].watch.nextAt > minute());
        assert.deepEqual(fs.readdirSync(dir).filter((name) => name.startsWith('tarnwick_data')), ['tarnwick_data.json']);
        const again = await runDue(net, { dir, env });
        assert.deepEqual([again.code, again.stdout], [0, ''], 'nothing is due any more');
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }

  it('asks the running copy to run what is due', async () => {
    const url = 'https://due.beside.example/post';
    net.page(url, { body: withLink(), delayMs: 500 });
    const dir = dueFolder([url]);
    // The copy's scheduler starts the run at once; whichever of the two asks first, it runs once,
    // in the copy, and the command prints it.
    const app = await startTarnwick(net, { dir, env: quick });
    try {
      const state = await app.state();
      const result = await runDue(net, { dir, env: quick });
      assert.equal(result.code, 0, result.stderr);
      assert.equal(result.stdout, 'Watch run: "Due list" - 1 checked, 0 lost, 0 gone, 0 restored, 0 unverified\n');
      assert.equal(net.requestsTo('due.beside.example', { path: '/post' }).length, 1, 'one run, by one writer');
      assert.equal((await linkOf(app, state.links[0].id)).watch.state, 'ok');
      assert.equal(app.appLog().match(/Watch run:/g).length, 1);
    } finally {
      await app.stop();
    }
  });

  it('leaves an unreadable data file untouched and says why', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-watch-'));
    try {
      const file = path.join(dir, 'tarnwick_data.json');
      fs.writeFileSync(file, '{"links": [ this is not JSON');
      const result = await runDue(net, { dir, env: quick });
      assert.equal(result.code, 1);
      assert.match(result.stderr, /the data file cannot be read/);
      assert.equal(result.stdout, '');
      assert.equal(fs.readFileSync(file, 'utf8'), '{"links": [ this is not JSON');
      assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith('tarnwick_data')), ['tarnwick_data.json']);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
