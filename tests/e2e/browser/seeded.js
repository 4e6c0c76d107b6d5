// One queue and history covering every state a link can be in, for the tests that start the
// binary over a prepared data file.
import { link } from './browser.js';

export const passed = (status) =>
  `All checks passed - page is live (HTTP ${status}), public, no noindex, not blocked by robots.txt, and not yet indexed`;
export const submitted = 'Submitted — your URL will be indexed as soon as possible.';
export const notSubmitted = 'Not submitted — please try again.';
export const foundDetail = 'Found in search results - this URL is indexed';
export const notIndexedDetail =
  'Not indexed yet — your URL will be indexed as soon as possible. Please check again later.';

export const listA = 'Spring guest posts';
// Written as markup on purpose: the page must show it as text.
export const listB = '<img src=x onerror="window.injected=1">Forum & co';

const dead404 = 'Dead link - HTTP 404 (page not found)';
const noindex = 'Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)';
const alreadyIndexed = 'Already indexed - this URL already appears in search results, so it does not need pinging';
const pinged = { verdict: 'indexable', reasons: [passed(200)], httpStatus: 200, status: 'pinged',
  pingAttempts: 1, pingedAt: '2025-03-07 14:05', pingDetail: submitted };

export function seededState() {
  const a = { batchId: 1, batchName: listA, targetUrl: 'https://www.my-site.example/' };
  const b = { batchId: 2, batchName: listB };
  const q = {
    ready: link({ ...a, url: 'https://blog.alpha.example/post-one', verdict: 'indexable', reasons: [passed(200)], httpStatus: 200 }),
    dead: link({ ...a, url: 'https://news.beta.example/Story-Two', verdict: 'not_indexable', reasons: [dead404, noindex], httpStatus: 404 }),
    already: link({ ...a, url: 'https://docs.gamma.example/guide', verdict: 'already_indexed', reasons: [alreadyIndexed],
      httpStatus: 200, indexStatus: 'indexed', indexDetail: foundDetail }),
    fresh: link({ ...a, url: 'https://wiki.delta.example/page' }),
    sent: link({ ...b, ...pinged, url: 'https://forum.epsilon.example/profile/5' }),
    waiting: link({ ...b, ...pinged, url: 'https://forum.zeta.example/u/6', indexStatus: 'not_indexed', indexDetail: notIndexedDetail }),
    found: link({ ...b, ...pinged, url: 'https://forum.eta.example/u/7', indexStatus: 'indexed', indexDetail: foundDetail }),
    retry: link({ ...b, url: 'https://site.theta.example/a?x=<b>&y="1"', verdict: 'indexable', reasons: [passed(200)],
      httpStatus: 200, pingDetail: notSubmitted }),
  };
  const w = { batchId: 9, batchName: 'Winter list' };
  const h = {
    found: link({ ...w, ...pinged, url: 'https://old.one.example/a', indexStatus: 'indexed', indexDetail: foundDetail }),
    waiting: link({ ...w, ...pinged, url: 'https://old.two.example/b', indexStatus: 'not_indexed', indexDetail: notIndexedDetail }),
    unknown: link({ ...w, ...pinged, url: 'https://old.three.example/c' }),
    refused: link({ ...w, url: 'https://old.four.example/d', verdict: 'not_indexable', reasons: null }),
    unsent: link({ ...w, url: 'https://old.five.example/e', verdict: 'indexable', reasons: [passed(200)] }),
    already: link({ ...w, url: 'https://old.six.example/f', verdict: 'already_indexed', reasons: [alreadyIndexed], indexStatus: 'indexed' }),
    fresh: link({ ...w, url: 'https://old.seven.example/g' }),
    all1: link({ ...pinged, batchId: 10, batchName: 'All sent', url: 'https://done.one.example/1', indexStatus: 'indexed' }),
    all2: link({ ...pinged, batchId: 10, batchName: 'All sent', url: 'https://done.two.example/2', indexStatus: 'indexed' }),
  };
  return {
    q,
    h,
    state: {
      links: Object.values(q),
      batches: [{ id: 1, name: listA }, { id: 2, name: listB }],
      history: [
        { id: 1, name: 'Winter list', archivedAt: '2025-02-01 09:30',
          links: [h.found, h.waiting, h.unknown, h.refused, h.unsent, h.already, h.fresh] },
        { id: 2, name: 'All sent', archivedAt: '2025-02-02 10:00', links: [h.all1, h.all2] },
      ],
    },
  };
}
