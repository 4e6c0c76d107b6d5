// The search results page unavailable (rate limited, or a consent page in place of results):
// a check still finds the page indexable, and an index check keeps the status it had while
// telling that the search was unavailable.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { SEARCH, startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import { foundDetail, notIndexedDetail, passed, submitted, unavailableDetail } from './texts.js';

const unavailable = [
  ['rate limited (429)', 'https://shop.example.com/p/rate-limited', SEARCH.tooMany],
  ['consent page', 'https://shop.example.com/p/consent', SEARCH.consent],
];

describe('search unavailable', () => {
  let net;
  let app;
  const id = {};
  const link = async (url) => (await app.state()).links.find((l) => l.url === url);

  before(async () => {
    net = await startFakeInternet();
    app = await startTarnwick(net);
    for (const [, url, answer] of unavailable) {
      net.page(url, { body: '<html><body>A product page with a review link.</body></html>' });
      net.search(url, answer);
    }
    const added = await app.api('/api/add', { text: unavailable.map(([, url]) => url).join('\n') });
    unavailable.forEach(([, url], i) => { id[url] = added.addedIds[i]; });
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('a check counts the unanswered search as not yet indexed', async () => {
    const { links } = await app.api('/api/check', { ids: Object.values(id) });
    for (const [name, url] of unavailable) {
      const l = links.find((x) => x.url === url);
      assert.deepEqual([l.verdict, l.reasons, l.indexStatus, l.indexDetail], ['indexable', [passed(200)], 'unknown', ''], name);
    }
    assert.deepEqual(net.searchQueries().sort(), unavailable.map(([, url]) => url).sort());
    for (const url of Object.keys(id)) assert.equal((await app.api('/api/ping-one', { id: id[url] })).detail, submitted);
  });

  it('an index check keeps the unknown status and tells the search was unavailable', async () => {
    const { links } = await app.api('/api/checkindex', { ids: Object.values(id) });
    for (const [name, url] of unavailable) {
      const l = links.find((x) => x.url === url);
      assert.deepEqual([l.indexStatus, l.indexDetail], ['unknown', unavailableDetail], name);
    }
  });

  it('a status found earlier survives an unavailable search', async () => {
    const [[, first, firstAnswer], [, second, secondAnswer]] = unavailable;
    net.search(first, SEARCH.hits(first));
    net.search(second, SEARCH.noResults);
    await app.api('/api/checkindex', { ids: Object.values(id) });
    assert.deepEqual([(await link(first)).indexDetail, (await link(second)).indexDetail], [foundDetail, notIndexedDetail]);

    // Swap the outages, so each kind of unavailability meets each known status.
    net.search(first, secondAnswer);
    net.search(second, firstAnswer);
    await app.api('/api/checkindex', { ids: Object.values(id) });
    const [a, b] = [await link(first), await link(second)];
    assert.deepEqual([a.indexStatus, a.indexDetail], ['indexed', unavailableDetail]);
    assert.deepEqual([b.indexStatus, b.indexDetail], ['not_indexed', unavailableDetail]);
  });

  it('sent nothing to a host the test did not serve', () => {
    assert.ok(net.requests.length > 0);
    assert.deepEqual(net.strayRequests(), []);
    assert.deepEqual(net.errors, []);
  });
});
