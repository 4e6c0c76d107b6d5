// Submissions whose pings fail, through the real program and the services' real addresses:
// every service refusing in its own way, only the fallback address accepting, and the
// five-minute throttle of the site ping.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { PING, PING_ADDRESSES, startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import { logMessages, minuteStamp, notSubmitted, pingBody, submitted } from './texts.js';

const A = 'https://alpha.example.net/guest/one';
const B = 'https://beta.example.org/post/two';
const C = 'https://gamma.example.com/three';
const target = 'https://my-site.example.com';
const sameTargetWrittenOtherwise = 'HTTPS://My-Site.example.com/';
const otherTarget = 'https://other-site.example.com/shop';

describe('pings that fail', () => {
  let net;
  let app;
  const id = {};
  const posts = () => net.requests.filter((r) => r.method === 'POST');
  const address = (r) => `${r.scheme}://${r.host}${r.path}`;
  const siteLog = () => logMessages(app.appLog(), /^site ping /);

  before(async () => {
    net = await startFakeInternet();
    for (const url of [A, B, C]) net.page(url, { body: '<html><body><p>A post with a link.</p></body></html>' });
    app = await startTarnwick(net);
    for (const [url, targetUrl] of [[A, target], [B, sameTargetWrittenOtherwise], [C, otherTarget]]) {
      const added = await app.api('/api/add', { listName: 'Pings', targetUrl, text: url });
      id[url] = added.addedIds[0];
    }
    const { links } = await app.api('/api/check', { ids: Object.values(id) });
    assert.deepEqual(links.map((l) => l.verdict), ['indexable', 'indexable', 'indexable']);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('all services refuse: the link stays ready with the failure text, and no site ping', async () => {
    net.ping(PING_ADDRESSES.pingomatic, PING.fault);
    net.ping(PING_ADDRESSES.pingomaticFallback, PING.error500);
    net.ping(PING_ADDRESSES.twingly, PING.html);
    net.ping(PING_ADDRESSES.blogs, PING.drop);
    net.ping(PING_ADDRESSES.fc2, PING.error500);
    net.ping(PING_ADDRESSES.bloggerei, PING.fault);

    const answer = await app.api('/api/ping-one', { id: id[A] });
    assert.deepEqual(Object.keys(answer).sort(), ['detail', 'link', 'ok']);
    assert.deepEqual([answer.ok, answer.detail], [false, notSubmitted]);
    const l = answer.link;
    assert.deepEqual([l.status, l.pingAttempts, l.pingedAt, l.pingDetail], ['queued', 0, '', notSubmitted]);

    const tried = posts().map(address);
    assert.deepEqual([...tried].sort(), Object.values(PING_ADDRESSES).sort(), 'each address once, the fallback included');
    assert.ok(tried.indexOf(PING_ADDRESSES.pingomatic) < tried.indexOf(PING_ADDRESSES.pingomaticFallback));
    assert.ok(posts().every((r) => r.body === pingBody('weblogUpdates.ping', 'alpha.example.net', A)));
    assert.deepEqual(logMessages(app.appLog(), /^ping-one /), [`ping-one ${A}: not submitted (0/5 services accepted)`]);
    assert.deepEqual(siteLog(), []);
    assert.equal((await app.state()).links[0].pingDetail, notSubmitted);
  });

  it('only the fallback address accepts: the submission counts and the site is pinged', async () => {
    net.ping(PING_ADDRESSES.pingomaticFallback, PING.accept);
    const seen = net.requests.length;

    const answer = await app.api('/api/ping-one', { id: id[A] });
    assert.deepEqual([answer.ok, answer.detail, answer.sitePing], [true, submitted, { target }]);
    const l = answer.link;
    assert.deepEqual([l.status, l.pingAttempts, l.pingDetail], ['pinged', 1, submitted]);
    assert.match(l.pingedAt, minuteStamp);

    const mine = net.requests.slice(seen).filter((r) => r.method === 'POST');
    const extended = pingBody('weblogUpdates.extendedPing', 'my-site.example.com', target, target, target);
    const plain = pingBody('weblogUpdates.ping', 'my-site.example.com', target);
    const siteAttempts = (a) => mine.filter((r) => address(r) === a && r.body !== pingBody('weblogUpdates.ping', 'alpha.example.net', A))
      .map((r) => (r.body === extended ? 'extended' : r.body === plain ? 'plain' : r.body));
    // Ping-O-Matic: extended to the endpoint, then to the fallback, which accepts.
    assert.deepEqual(siteAttempts(PING_ADDRESSES.pingomatic), ['extended']);
    assert.deepEqual(siteAttempts(PING_ADDRESSES.pingomaticFallback), ['extended']);
    for (const a of [PING_ADDRESSES.twingly, PING_ADDRESSES.blogs, PING_ADDRESSES.fc2, PING_ADDRESSES.bloggerei]) {
      assert.deepEqual(siteAttempts(a), ['extended', 'plain'], a);
    }
    assert.deepEqual(logMessages(app.appLog(), /^ping-one /).at(-1), `ping-one ${A}: submitted via 1/5 services (Ping-O-Matic)`);
    assert.deepEqual(siteLog(), [`site ping ${target}: submitted via 1/5 services (Ping-O-Matic)`]);
  });

  it('a second link with the same target does not ping the site again within five minutes', async () => {
    net.pingAll(PING.accept);
    const extendedPings = () => posts().filter((r) => r.body.includes('weblogUpdates.extendedPing')).length;
    const before = extendedPings();

    const second = await app.api('/api/ping-one', { id: id[B] });
    assert.deepEqual([second.ok, second.link.status, second.sitePing], [true, 'pinged', undefined]);
    assert.equal(extendedPings(), before);
    assert.equal(siteLog().length, 1);

    const third = await app.api('/api/ping-one', { id: id[C] });
    assert.deepEqual(third.sitePing, { target: otherTarget });
    assert.equal(extendedPings(), before + 5);
    assert.equal(siteLog().at(-1), `site ping ${otherTarget}: submitted via 5/5 services (Ping-O-Matic, Twingly, blo.gs, FC2, Bloggerei)`);
  });

  it('a restart forgets the throttle and keeps the submitted links', async () => {
    await app.stop({ keepData: true });
    app = await startTarnwick(net, { dir: app.dir });
    const { links } = await app.state();
    assert.deepEqual(links.map((l) => [l.url, l.status]), [[A, 'pinged'], [B, 'pinged'], [C, 'pinged']]);

    const D = 'https://delta.example.net/four';
    net.page(D, { body: '<html><body>Another post.</body></html>' });
    const { addedIds: [d] } = await app.api('/api/add', { listName: 'Pings', targetUrl: target, text: D });
    await app.api('/api/check', { ids: [d] });
    assert.deepEqual((await app.api('/api/ping-one', { id: d })).sitePing, { target });
    assert.equal(siteLog().length, 3, 'app.log is appended to across runs');
  });

  it('sent nothing to a host the test did not serve', () => {
    assert.ok(net.requests.length > 0);
    assert.deepEqual(net.strayRequests(), []);
    assert.deepEqual(net.errors, []);
  });
});
