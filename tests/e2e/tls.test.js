// Certificates are verified: a site whose certificate comes from a CA the program does not
// trust never gets a request through, for a page, a redirect target or a ping service, while
// sites certified by the trusted test CA work in the same run.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { PING_ADDRESSES, startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import { notOpened, passed } from './texts.js';

const trusted = 'https://secure.example.net/post';
const untrusted = 'https://shady.example.net/post';
const redirectsToUntrusted = 'https://secure.example.net/moved';

describe('a certificate that does not verify', () => {
  let net;
  let app;

  before(async () => {
    net = await startFakeInternet();
    net.untrusted('shady.example.net');
    net.page(trusted, { body: '<html><body>Fine.</body></html>' });
    net.page(untrusted, { body: '<html><body>Never seen.</body></html>' });
    net.page('https://shady.example.net/landing', { body: '<html><body>Never seen.</body></html>' });
    net.redirect(redirectsToUntrusted, 'https://shady.example.net/landing');
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('makes the page a dead link that did not open, while a trusted page passes', async () => {
    const added = await app.api('/api/add', { text: [trusted, untrusted, redirectsToUntrusted].join('\n') });
    const { links } = await app.api('/api/check', { ids: added.addedIds });
    const outcome = (url) => {
      const l = links.find((x) => x.url === url);
      return [l.verdict, l.reasons, l.httpStatus, l.finalUrl];
    };
    assert.deepEqual(outcome(trusted), ['indexable', [passed(200)], 200, trusted]);
    assert.deepEqual(outcome(untrusted), ['not_indexable', [notOpened], 0, '']);
    assert.deepEqual(outcome(redirectsToUntrusted), ['not_indexable', [notOpened], 0, '']);

    const shady = net.requestsTo('shady.example.net');
    assert.ok(shady.length >= 2);
    assert.deepEqual([...new Set(shady.map((r) => r.method))], ['CONNECT'], 'no request got through the tunnel');
  });

  it('does not count a ping service whose certificate does not verify', async () => {
    net.untrusted(new URL(PING_ADDRESSES.twingly).hostname);
    const { links } = await app.state();
    const answer = await app.api('/api/ping-one', { id: links.find((l) => l.url === trusted).id });
    assert.equal(answer.ok, true);
    assert.deepEqual(net.requestsTo('rpc.twingly.com').map((r) => r.method), ['CONNECT']);
    assert.match(app.appLog(), /ping-one https:\/\/secure\.example\.net\/post: submitted via 4\/5 services \(Ping-O-Matic, blo\.gs, FC2, Bloggerei\)\n/);
  });

  it('sent nothing to a host the test did not serve', () => {
    assert.deepEqual(net.strayRequests(), []);
    assert.deepEqual(net.errors, []);
  });
});
