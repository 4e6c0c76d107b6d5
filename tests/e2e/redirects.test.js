// Redirects through the real program, sent the way real servers send them: every redirect
// carries a short HTML page, chunked, on a kept-alive connection, with Locations written
// relative, protocol-relative or in full. The page check, the robots.txt fetch, the search
// page and the ping services all follow them; the final URL a link keeps is the Location as
// resolved, byte for byte; and a URL without a host is never sent anywhere.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { PING, PING_ADDRESSES, SEARCH, startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import { logMessages, notOpened, passed, pingBody } from './texts.js';

const loginReason = 'Login required - the page is behind a login wall, so crawlers cannot see the backlink';
const badRedirect = 'Bad redirect - the URL redirects to the site homepage instead of the backlink page';
const robotsBlock = "Robots.txt block - this site's robots.txt blocks crawlers from crawling this page";
const alreadyIndexed = 'Already indexed - this URL already appears in search results, so it does not need pinging';
const browserUA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';
const pageAccept = 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8';
const article = (title) => `<!DOCTYPE html><html><head><title>${title}</title></head><body><p>${title}</p></body></html>`;

// Each case: the link, how its site redirects, and what the check must store.
const CASES = {
  login: {
    url: 'https://forum.example.org/t/123-guest-thread',
    script: (net) => {
      net.redirect('https://forum.example.org/t/123-guest-thread', '/login?return=%2Ft%2F123', 302);
      net.page('https://forum.example.org/login?return=%2Ft%2F123', { body: article('Forum') });
    },
    expect: ['not_indexable', [loginReason], 200, 'https://forum.example.org/login?return=%2Ft%2F123'],
  },
  sameHostHome: {
    url: 'https://blog.example.com/2024/05/guest-post',
    script: (net) => {
      net.redirect('https://blog.example.com/2024/05/guest-post', 'https://blog.example.com');
      net.page('https://blog.example.com/', { body: article('Blog') });
    },
    expect: ['not_indexable', [badRedirect], 200, 'https://blog.example.com'],
  },
  otherHostHome: {
    url: 'https://old-blog.example.com/guest-post',
    script: (net) => {
      net.redirect('https://old-blog.example.com/guest-post', '//new-blog.example.net/', 308);
      net.page('https://new-blog.example.net/', { body: article('New blog') });
    },
    expect: ['indexable', [passed(200)], 200, 'https://new-blog.example.net/'],
  },
  gone: {
    url: 'https://news.example.net/a/1',
    script: (net) => {
      net.redirect('https://news.example.net/a/1', '1/', 302);
      net.page('https://news.example.net/a/1/', { status: 410, body: article('Gone') });
    },
    expect: ['not_indexable', ['Dead link - HTTP 410 (page not found)'], 410, 'https://news.example.net/a/1/'],
  },
  escaped: {
    url: 'http://wiki.example.com/go',
    script: (net) => {
      net.redirect('http://wiki.example.com/go', 'https://wiki.example.com/wiki/Café Menu#Prices', 307);
      net.page('https://wiki.example.com/wiki/Caf%C3%A9%20Menu', { body: article('Menu') });
    },
    expect: ['indexable', [passed(200)], 200, 'https://wiki.example.com/wiki/Caf%C3%A9%20Menu#Prices'],
  },
  tenHops: {
    url: 'https://hops.example.org/10',
    expect: ['indexable', [passed(200)], 200, 'https://hops.example.org/0'],
  },
  elevenHops: {
    url: 'https://hops.example.org/11',
    expect: ['not_indexable', [notOpened], 0, ''],
  },
  toNoHost: {
    url: 'https://moving.example.net/post',
    script: (net) => net.redirect('https://moving.example.net/post', 'https:///post', 301),
    expect: ['not_indexable', [notOpened], 0, ''],
  },
};

// /N redirects towards /0, its Location written in turn as a relative path, an absolute path, a
// protocol-relative URL and a full URL, under each redirect status in turn.
function scriptHops(net) {
  const statuses = [301, 302, 303, 307, 308];
  for (let n = 1; n <= 11; n++) {
    const next = String(n - 1);
    const forms = [next, `/${next}`, `//hops.example.org/${next}`, `https://hops.example.org/${next}`];
    net.redirect(`https://hops.example.org/${n}`, forms[n % 4], statuses[n % 5]);
  }
  net.page('https://hops.example.org/0', { body: article('Arrived') });
}

describe('redirects as real servers send them', () => {
  let net;
  let app;
  let checked; // url -> link after the check
  const checkOne = async (id) => (await app.api('/api/check', { ids: [id] })).links.find((l) => l.id === id);

  before(async () => {
    net = await startFakeInternet();
    for (const c of Object.values(CASES)) c.script?.(net);
    scriptHops(net);
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('the page check follows each redirect and keeps the final URL as resolved', async () => {
    const urls = Object.values(CASES).map((c) => c.url);
    const added = await app.api('/api/add', { text: urls.join('\n') });
    assert.equal(added.added, urls.length);
    const { links } = await app.api('/api/check', { ids: added.addedIds });
    checked = Object.fromEntries(links.map((l) => [l.url, l]));
    for (const [name, c] of Object.entries(CASES)) {
      const l = checked[c.url];
      assert.deepEqual([l.verdict, l.reasons, l.httpStatus, l.finalUrl], c.expect, name);
    }
    const stored = Object.fromEntries(app.dataFile().links.map((l) => [l.url, l.finalUrl]));
    for (const c of Object.values(CASES)) assert.equal(stored[c.url], c.expect[3], c.url);
  });

  it('sent every hop with the browser headers, and no fragment', () => {
    const pages = net.requestsTo('hops.example.org', { method: 'GET' }).filter((r) => r.path !== '/robots.txt');
    // Ten hops reach /0; the eleventh redirect (/1 of the longer chain) is not followed.
    const chain = (from, to) => Array.from({ length: from - to + 1 }, (_, i) => `/${from - i}`);
    const sorted = (list) => [...list].sort();
    assert.deepEqual(sorted(pages.map((r) => r.path)), sorted([...chain(10, 0), ...chain(11, 1)]));
    for (const r of pages) {
      assert.equal(r.headers['user-agent'], browserUA, r.path);
      assert.equal(r.headers.accept, pageAccept, r.path);
    }
    assert.deepEqual(net.requestsTo('wiki.example.com', { method: 'GET' }).map((r) => `${r.scheme} ${r.path}`),
      ['http /go', 'https /wiki/Caf%C3%A9%20Menu', 'http /robots.txt']);
  });

  it('a redirect to a URL without a host is not followed anywhere', () => {
    assert.deepEqual(net.requestsTo('moving.example.net', { method: 'GET' }).map((r) => r.path), ['/post']);
    assert.deepEqual(net.requestsTo('post'), []);
    assert.deepEqual(net.strayRequests(), []);
  });

  it('reads a robots.txt from where it redirects', async () => {
    const url = 'http://shop.example.org/items/42';
    net.page(url, { body: article('Item') });
    net.redirect('http://shop.example.org/robots.txt', 'https://static.example.net/robots/shop.txt', 301);
    net.page('https://static.example.net/robots/shop.txt', {
      headers: { 'content-type': 'text/plain' },
      body: 'User-agent: *\nDisallow: /items\n',
    });
    const { addedIds } = await app.api('/api/add', { text: url });
    const l = await checkOne(addedIds[0]);
    assert.deepEqual([l.verdict, l.reasons, l.finalUrl], ['not_indexable', [robotsBlock], url]);
    assert.equal(net.requestsTo('static.example.net', { method: 'GET', path: '/robots/shop.txt' }).length, 1);
  });

  it('reads the search page from where it redirects', async () => {
    const url = 'https://press.example.com/release';
    net.page(url, { body: article('Release') });
    net.search(url, SEARCH.hits(url));
    net.searchRedirect(302);
    const { addedIds } = await app.api('/api/add', { text: url });
    const l = await checkOne(addedIds[0]);
    assert.deepEqual([l.verdict, l.reasons], ['already_indexed', [alreadyIndexed]]);
    const asked = net.requestsTo('www.bing.com', { method: 'GET' }).map((r) => r.path).filter((p) => p.includes('press.example.com'));
    const query = '/search?count=10&q=%22https%3A%2F%2Fpress.example.com%2Frelease%22';
    assert.deepEqual(asked, [query, `${query}&redirected=1`]);
  });

  it('pings a service where it redirects, keeping the POST only for 307 and 308', async () => {
    const url = CASES.otherHostHome.url;
    net.pingAll(PING.fault);
    net.redirect(PING_ADDRESSES.twingly, '/RPC2', 307);
    net.ping('https://rpc.twingly.com/RPC2', PING.accept);
    net.redirect(PING_ADDRESSES.blogs, 'https://ping.blo.gs/', 308);
    net.ping('https://ping.blo.gs/', PING.accept);
    // A 301 turns the POST into a GET, which an XML-RPC endpoint refuses.
    net.redirect(PING_ADDRESSES.fc2, 'https://ping.fc2.com/', 301);
    net.ping('https://ping.fc2.com/', PING.accept);

    const answer = await app.api('/api/ping-one', { id: checked[url].id });
    assert.equal(answer.ok, true);
    assert.equal(logMessages(app.appLog(), /^ping-one /).at(-1), `ping-one ${url}: submitted via 2/5 services (Twingly, blo.gs)`);
    const body = pingBody('weblogUpdates.ping', 'old-blog.example.com', url);
    // This link's ping at each address, and the GET a 301 made of it.
    const arrived = (host, p) => net.requestsTo(host, { path: p })
      .filter((r) => r.body === body || r.method === 'GET')
      .map((r) => `${r.method} ${r.scheme}`);
    assert.deepEqual(arrived('rpc.twingly.com', '/RPC2'), ['POST https']);
    assert.deepEqual(arrived('ping.blo.gs', '/'), ['POST http', 'POST https']);
    assert.deepEqual(arrived('ping.fc2.com', '/'), ['POST http', 'GET https']);
  });
});

describe('a stored URL without a host', () => {
  let net;
  let app;

  before(async () => {
    net = await startFakeInternet();
    net.page('https://kept.example.net/post', { body: article('Post') });
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('is checked as a page that did not open, and nothing is sent', async () => {
    // Such URLs are refused when added; a data file written by hand can still hold them.
    await app.api('/api/add', { text: 'https://kept.example.net/post\nhttps://kept.example.net/other' });
    await app.stop({ keepData: true });
    const file = path.join(app.dir, 'tarnwick_data.json');
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    const hostless = ['https:///post', 'http://?q=1'];
    data.links.forEach((l, i) => {
      l.url = hostless[i];
    });
    fs.writeFileSync(file, JSON.stringify(data));
    app = await startTarnwick(net, { dir: app.dir });

    const { links } = await app.state();
    assert.deepEqual(links.map((l) => l.url), hostless);
    const answer = await app.api('/api/check', { ids: links.map((l) => l.id) });
    for (const l of answer.links) {
      assert.deepEqual([l.verdict, l.reasons, l.httpStatus, l.finalUrl], ['not_indexable', [notOpened], 0, ''], l.url);
    }
    assert.deepEqual(net.requests, []);
  });
});
