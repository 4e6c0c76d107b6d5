// The road of one list through the real program: add a mixed list, check it, submit the ready
// links to the (fake) ping services, refresh the index status until some are indexed, export
// every file, archive the list, refresh the history group and restore one link.
// The steps run in order on one program and one fake internet.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { PING_ADDRESSES, SEARCH, startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import {
  foundDetail, logMessages, minuteStamp, notIndexedDetail, passed, pingBody, serviceNames, submitted,
} from './texts.js';

const target = 'https://my-site.example.com';
const listName = 'Guest posts March';
const browserUA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';

const U = {
  live: 'https://blog.example.net/2024/guest-post',
  gone: 'https://blog.example.net/deleted-post',
  noindex: 'https://forum.example.com/thread/42',
  login: 'https://members.example.com/profile/jane',
  homeRedirect: 'https://directory.example.net/listing/tarnwick',
  robots: 'https://wiki.example.org/private/links',
  plainHttp: 'http://news.example.org/articles/review',
  indexed: 'https://press.example.com/release-2024',
};
const loginPage = 'https://members.example.com/login?next=%2Fprofile%2Fjane';

const article = (title, head = '') =>
  `<!DOCTYPE html><html><head><title>${title}</title>${head}</head><body><article>` +
  `<h1>${title}</h1><p>Read more at <a href="${target}/">my site</a>.</p></article></body></html>`;

function scriptWorld(net) {
  net.page(U.live, { body: article('A guest post') });
  net.page(U.gone, { status: 404, body: '<html><body>Gone</body></html>' });
  // Compressed, so the noindex tag is only seen when the program decodes gzip.
  net.page(U.noindex, { gzip: true, body: article('Thread', '<meta name="robots" content="noindex, follow">') });
  net.redirect(U.login, loginPage, 302);
  net.page(loginPage, { body: '<form><input type="password" name="pw"><button>Log in</button></form>' });
  net.redirect(U.homeRedirect, 'https://directory.example.net/');
  net.page('https://directory.example.net/', { body: article('Directory') });
  net.page(U.robots, { body: article('Links') });
  net.robots('wiki.example.org', 'User-agent: *\nDisallow: /private\n');
  net.robots('blog.example.net', 'User-agent: ExampleBot\nDisallow: /\n');
  net.page(U.plainHttp, { gzip: true, body: article('Review') });
  net.page(U.indexed, { body: article('Press release') });
  // The search engine writes the URL with another host case and a trailing slash.
  net.search(U.indexed, SEARCH.hits('https://elsewhere.example.com/', 'https://PRESS.example.com/release-2024/'));
}

async function csvDownload(app, urlPath, filename, contentType = 'text/csv') {
  const answer = await app.get(urlPath);
  assert.equal(answer.status, 200, urlPath);
  assert.equal(answer.headers['content-type'], contentType, urlPath);
  assert.equal(answer.headers['content-disposition'], `attachment; filename="${filename}"`, urlPath);
  return answer.body;
}

describe('the road of one list', () => {
  let net;
  let app;
  let ids; // URL -> link id
  const byURL = (links, url) => links.find((l) => l.url === url);

  before(async () => {
    net = await startFakeInternet();
    scriptWorld(net);
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('adds the pasted list, skipping a duplicate and an invalid entry', async () => {
    const text = [
      U.live,
      U.gone,
      `${U.noindex},${U.login.replace('https://', '')}`,
      U.homeRedirect,
      U.robots.replace('https://', ''),
      `  ${U.plainHttp}  `,
      U.indexed,
      'https://BLOG.example.net/2024/guest-post/',
      'not a url at all',
    ].join('\n');
    const added = await app.api('/api/add', { listName, targetUrl: `  ${target}  `, text });
    assert.equal(added.added, 8);
    assert.equal(added.skippedDuplicatesOrInvalid, 2);
    const { links, batches } = await app.state();
    assert.deepEqual(links.map((l) => l.url), Object.values(U));
    assert.deepEqual(batches.map((b) => b.name), [listName]);
    ids = Object.fromEntries(links.map((l) => [l.url, l.id]));
    assert.deepEqual(links.map((l) => [l.verdict, l.status, l.indexStatus, l.targetUrl]),
      links.map(() => ['unchecked', 'queued', 'unknown', target]));
    assert.deepEqual(net.requests, [], 'adding links must not touch the network');
  });

  it('checks every link and records a verdict with its reasons', async () => {
    const answer = await app.api('/api/check', { ids: Object.values(ids) });
    assert.equal(answer.ok, true);
    const expected = [
      [U.live, 'indexable', [passed(200)], 200, U.live, 'unknown'],
      [U.gone, 'not_indexable', ['Dead link - HTTP 404 (page not found)'], 404, U.gone, 'unknown'],
      [U.noindex, 'not_indexable',
        ['Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)'], 200, U.noindex, 'unknown'],
      [U.login, 'not_indexable',
        ['Login required - the page is behind a login wall, so crawlers cannot see the backlink'], 200, loginPage, 'unknown'],
      [U.homeRedirect, 'not_indexable',
        ['Bad redirect - the URL redirects to the site homepage instead of the backlink page'], 200, 'https://directory.example.net/', 'unknown'],
      [U.robots, 'not_indexable',
        ['Robots.txt block - this site\'s robots.txt blocks crawlers from crawling this page'], 200, U.robots, 'unknown'],
      [U.plainHttp, 'indexable', [passed(200)], 200, U.plainHttp, 'unknown'],
      [U.indexed, 'already_indexed',
        ['Already indexed - this URL already appears in search results, so it does not need pinging'], 200, U.indexed, 'indexed'],
    ];
    for (const [url, verdict, reasons, httpStatus, finalUrl, indexStatus] of expected) {
      const l = byURL(answer.links, url);
      assert.deepEqual(
        { verdict: l.verdict, reasons: l.reasons, httpStatus: l.httpStatus, finalUrl: l.finalUrl, indexStatus: l.indexStatus },
        { verdict, reasons, httpStatus, finalUrl, indexStatus }, url);
    }
    assert.equal(byURL(answer.links, U.indexed).indexDetail, foundDetail);
    assert.deepEqual(app.dataFile().links, answer.links, 'the data file holds what the answer shows');
  });

  it('fetched like a browser and asked the search only about pages that passed', () => {
    const pageGets = net.requests.filter((r) => r.method === 'GET' && r.host !== 'www.bing.com' && r.path !== '/robots.txt');
    assert.ok(pageGets.length >= 8);
    for (const r of pageGets) {
      assert.equal(r.headers['user-agent'], browserUA, `${r.host}${r.path}`);
      assert.equal(r.headers.accept, 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8', `${r.host}${r.path}`);
      assert.match(r.headers['accept-encoding'] ?? '', /gzip/);
    }
    assert.equal(net.requestsTo('news.example.org', { path: '/articles/review' })[0].scheme, 'http');
    assert.ok(net.robotsFetches('wiki.example.org') >= 1);

    assert.deepEqual(net.searchQueries().sort(), [U.live, U.plainHttp, U.indexed].sort());
    const search = net.requestsTo('www.bing.com', { method: 'GET' }).find((r) => r.searchQuery === U.live);
    assert.equal(search.path, '/search?count=10&q=%22https%3A%2F%2Fblog.example.net%2F2024%2Fguest-post%22');
    assert.equal(search.headers['user-agent'], browserUA);
    assert.equal(search.headers['accept-language'], 'en-US,en;q=0.9');
  });

  it('re-checks a link from the robots.txt cache', async () => {
    const fetches = net.robotsFetches('wiki.example.org');
    const answer = await app.api('/api/check', { ids: [ids[U.robots]] });
    assert.equal(byURL(answer.links, U.robots).verdict, 'not_indexable');
    assert.equal(net.robotsFetches('wiki.example.org'), fetches);
  });

  it('submits every ready link to the five services and pings the target site once', async () => {
    const { links } = await app.state();
    const ready = links.filter((l) => l.verdict === 'indexable' && l.status !== 'pinged');
    assert.deepEqual(ready.map((l) => l.url), [U.live, U.plainHttp]);

    const answers = [];
    for (const l of ready) answers.push(await app.api('/api/ping-one', { id: l.id }));
    for (const [i, a] of answers.entries()) {
      assert.equal(a.ok, true);
      assert.equal(a.detail, submitted);
      assert.equal(a.skipped, undefined);
      assert.equal(a.link.status, 'pinged');
      assert.equal(a.link.pingAttempts, 1);
      assert.equal(a.link.pingDetail, submitted);
      assert.match(a.link.pingedAt, minuteStamp);
      assert.equal(a.link.url, ready[i].url);
    }
    assert.deepEqual(answers[0].sitePing, { target });
    assert.equal(answers[1].sitePing, undefined, 'the same target is not pinged twice in five minutes');

    const posts = net.requests.filter((r) => r.method === 'POST');
    const expectedBodies = [
      pingBody('weblogUpdates.ping', 'blog.example.net', U.live),
      pingBody('weblogUpdates.ping', 'news.example.org', U.plainHttp),
      pingBody('weblogUpdates.extendedPing', 'my-site.example.com', target, target, target),
    ];
    for (const [name, address] of Object.entries(PING_ADDRESSES)) {
      const { protocol, hostname, pathname } = new URL(address);
      const here = posts.filter((r) => r.host === hostname && `${r.scheme}:` === protocol && r.path === pathname);
      if (name === 'pingomaticFallback') {
        assert.deepEqual(here, [], 'the fallback is not asked when the endpoint accepts');
        continue;
      }
      assert.deepEqual(here.map((r) => r.body).sort(), [...expectedBodies].sort(), address);
      for (const r of here) assert.equal(r.headers['content-type'], 'text/xml', address);
    }
    assert.equal(posts.length, 15);

    const all = serviceNames.join(', ');
    assert.deepEqual(logMessages(app.appLog(), /^(ping-one|site ping) /), [
      `ping-one ${U.live}: submitted via 5/5 services (${all})`,
      `site ping ${target}: submitted via 5/5 services (${all})`,
      `ping-one ${U.plainHttp}: submitted via 5/5 services (${all})`,
    ]);
  });

  it('refuses links that are not ready, without sending a ping', async () => {
    const posts = net.requests.filter((r) => r.method === 'POST').length;
    const cases = [
      [U.gone, 'Not submitted - Dead link - HTTP 404 (page not found)'],
      [U.indexed, 'Not submitted - already indexed'],
      [U.live, 'Already submitted'],
    ];
    for (const [url, detail] of cases) {
      const a = await app.api('/api/ping-one', { id: ids[url] });
      assert.deepEqual([a.ok, a.skipped, a.detail, a.link.url], [false, true, detail, url]);
    }
    assert.deepEqual(await app.api('/api/ping-one', { id: 0 }), { detail: 'Link not found.', ok: false });
    assert.equal(net.requests.filter((r) => r.method === 'POST').length, posts);
  });

  it('refreshes the index status until a link is indexed', async () => {
    const asked = net.searchQueries().length;
    let { links } = await app.api('/api/checkindex', { ids: Object.values(ids) });
    assert.deepEqual(net.searchQueries().slice(asked), [U.live, U.plainHttp], 'only submitted links are searched');
    for (const url of [U.live, U.plainHttp]) {
      assert.deepEqual([byURL(links, url).indexStatus, byURL(links, url).indexDetail], ['not_indexed', notIndexedDetail]);
    }

    net.search(U.live, SEARCH.hits(`${U.live}/`));
    ({ links } = await app.api('/api/checkindex', { ids: [ids[U.live], ids[U.plainHttp]] }));
    assert.deepEqual([byURL(links, U.live).indexStatus, byURL(links, U.live).indexDetail], ['indexed', foundDetail]);
    assert.equal(byURL(links, U.plainHttp).indexStatus, 'not_indexed');
    assert.equal(byURL(links, U.indexed).indexStatus, 'indexed');
  });

  it('exports every file', async () => {
    const { links } = await app.state();
    const live = byURL(links, U.live);

    assert.equal(await csvDownload(app, '/api/export-indexed?format=txt', 'indexed-urls.txt', 'text/plain'),
      `${U.live}\n${U.indexed}\n`);
    assert.equal(await csvDownload(app, '/api/export-indexed?format=csv', 'indexed-urls.csv'),
      'URL,List,Host,Target Website,Ping Date,Index Status\n' +
      `${U.live},${listName},blog.example.net,${target},${live.pingedAt},indexed\n` +
      `${U.indexed},${listName},press.example.com,${target},,indexed\n`);

    const report = (await csvDownload(app, '/api/export-report', 'full-report.csv')).split('\n');
    assert.equal(report[0], 'URL,List,Source,Target Website,Verdict,Reason,HTTP Status,Submit Status,' +
      'Submit Date,Submit Detail,Index Status,Index Detail,Date Added');
    assert.equal(report.length, 1 + 8 + 1, 'header, eight links, and the final line feed');
    assert.equal(report[1], `${U.live},${listName},Queue,${target},indexable,"${passed(200)}",200,pinged,` +
      `${live.pingedAt},${submitted},indexed,${foundDetail},${live.createdAt}`);
    assert.equal(report[2], `${U.gone},${listName},Queue,${target},not_indexable,Dead link - HTTP 404 (page not found),` +
      `404,queued,,,unknown,,${byURL(links, U.gone).createdAt}`);

    const selected = [U.live, U.plainHttp, U.indexed];
    assert.equal(await csvDownload(app, '/api/rss', 'feed.xml', 'application/rss+xml'),
      '<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel>\n' +
      '<title>Backlink Discovery Feed</title>\n<link>/</link>\n' +
      '<description>Feed of indexable backlink URLs for crawler discovery</description>\n' +
      selected.map((u) => `<item><title>${u}</title><link>${u}</link><guid>${u}</guid></item>\n`).join('') +
      '</channel></rss>\n');
    assert.equal(await csvDownload(app, '/api/hub', 'link-hub.html', 'text/html'),
      '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>Resources</title></head><body>\n' +
      '<h1>Resources</h1>\n<ul>\n' +
      selected.map((u) => `<li><a href="${u}">${u}</a></li>\n`).join('') +
      '</ul>\n</body></html>\n');
  });

  it('archives the list into one history group', async () => {
    const before = await app.state();
    assert.deepEqual(await app.api('/api/archive', { scope: 'all' }), { archived: 8, ok: true });
    const { links, batches, history } = await app.state();
    assert.deepEqual([links, batches], [[], []]);
    assert.equal(history.length, 1);
    assert.equal(history[0].name, listName);
    assert.match(history[0].archivedAt, minuteStamp);
    assert.deepEqual(history[0].links, before.links, 'archived links are full, unchanged copies');
  });

  it('refreshes the index status of the history group and exports it', async () => {
    const [group] = (await app.state()).history;
    net.search(U.plainHttp, SEARCH.hits(U.plainHttp));
    const asked = net.searchQueries().length;
    const answer = await app.api('/api/checkindex-history', { groupId: group.id });
    assert.equal(answer.ok, true);
    assert.deepEqual(net.searchQueries().slice(asked), [U.live, U.plainHttp], 'the submitted links, in group order');
    const review = byURL(answer.history[0].links, U.plainHttp);
    assert.deepEqual([review.indexStatus, review.indexDetail], ['indexed', foundDetail]);

    const rows = (await csvDownload(app, `/api/export-group?group=${group.id}`, 'history-group.csv')).split('\n');
    assert.equal(rows[0], 'URL,List,Verdict,Reason,Ping Status,Ping Date,Index Status,Index Detail');
    assert.equal(rows.length, 1 + 8 + 1);
    assert.equal(rows[7], `${U.plainHttp},${listName},indexable,"${passed(200)}",pinged,${review.pingedAt},indexed,${foundDetail}`);
    assert.equal(rows[8], `${U.indexed},${listName},already_indexed,` +
      '"Already indexed - this URL already appears in search results, so it does not need pinging",queued,,indexed,' +
      foundDetail);

    const missing = await app.get('/api/export-group?group=99');
    assert.deepEqual([missing.status, missing.body], [404, '404 page not found\n']);
  });

  it('restores one link into the queue with a new id, keeping what it had', async () => {
    const [group] = (await app.state()).history;
    const kept = byURL(group.links, U.plainHttp);
    assert.deepEqual(await app.api('/api/restore', { groupId: group.id, linkId: kept.id }), { ok: true });

    const { links, batches, history } = await app.state();
    assert.equal(links.length, 1);
    const restored = links[0];
    assert.ok(restored.id > Math.max(...Object.values(ids)));
    assert.deepEqual(batches, [{ id: restored.batchId, name: listName }]);
    assert.notEqual(restored.batchId, kept.batchId, 'the pruned list comes back as a new one');
    assert.deepEqual({ ...restored, id: 0, batchId: 0 }, { ...kept, id: 0, batchId: 0 });
    assert.deepEqual(history[0].links.map((l) => l.url), Object.values(U).filter((u) => u !== U.plainHttp));

    const report = await csvDownload(app, '/api/export-report', 'full-report.csv');
    assert.match(report, new RegExp(`^${U.plainHttp.replace(/[./]/g, '\\$&')},${listName},Queue,`, 'm'));
    assert.equal(report.split('\n').filter((r) => r.includes(`,History: ${listName},`)).length, 7);
    assert.deepEqual(app.dataFile().history, history);
  });

  it('sent nothing to a host the test did not serve', () => {
    assert.ok(net.requests.length > 0);
    assert.deepEqual(net.strayRequests(), []);
    assert.deepEqual(net.errors, []);
  });
});
