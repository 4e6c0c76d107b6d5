// The link to the user's own site and the evidence behind each reason, through the real program
// and the fake internet: what a check stores on each link ("targetLink" only for pages that
// answered 2xx with a target website given, "evidence" only for "not_indexable"), that a
// re-check replaces both, and the link report download.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from './fake_internet.js';
import { startTarnwick } from './tarnwick.js';
import { notOpened } from './texts.js';

const page = (inner) => `<!DOCTYPE html><html><head><title>Post</title></head><body>${inner}</body></html>`;
const linked = (href, anchor, count = 1, rel = []) => ({ found: true, href, anchorText: anchor, rel, count });
const noLink = { found: false, href: '', anchorText: '', rel: [], count: 0 };
const SITE = 'https://mysite.example/';

// Each case: the backlink page, its target website, its body, and the "targetLink" the check
// must store (undefined: the member must be absent).
const CASES = {
  followed: {
    url: 'https://blog.one.example/post', target: SITE,
    body: page('<p>Try <a href="https://mysite.example/">My Site</a> today.</p>'),
    expect: linked('https://mysite.example/', 'My Site'),
  },
  nofollow: {
    url: 'https://blog.two.example/post', target: SITE,
    body: page('<a rel="nofollow" href="https://mysite.example/">My Site</a>'),
    expect: linked('https://mysite.example/', 'My Site', 1, ['nofollow']),
  },
  ugcSponsored: {
    url: 'https://forum.three.example/t/1', target: SITE,
    body: page('<a href="https://mysite.example/" rel="ugc sponsored">a tool</a>'),
    expect: linked('https://mysite.example/', 'a tool', 1, ['ugc', 'sponsored']),
  },
  wwwHost: {
    url: 'https://blog.four.example/post', target: 'https://mysite.example',
    body: page('<a href="https://www.MySite.example/tools">tools</a>'),
    expect: linked('https://www.MySite.example/tools', 'tools'),
  },
  relativeOnOwnSite: {
    url: 'https://mysite.example/blog/guest-post', target: 'mysite.example',
    body: page('<nav><a href="../pricing">Pricing &amp; plans</a></nav>'),
    expect: linked('../pricing', 'Pricing & plans'),
  },
  protocolRelative: {
    url: 'https://blog.five.example/post', target: SITE,
    body: page('<a href="//mysite.example/a">here</a>'),
    expect: linked('//mysite.example/a', 'here'),
  },
  commentOrScriptOnly: {
    url: 'https://blog.six.example/post', target: SITE,
    body: page('<!-- <a href="https://mysite.example/">old</a> -->' +
      '<script>document.write(\'<a href="https://mysite.example/">new</a>\');</script>'),
    expect: noLink,
  },
  imageWithAlt: {
    url: 'https://blog.seven.example/post', target: SITE,
    body: page('<a href="https://mysite.example/"><img src="/logo.png" alt="My Site logo"></a>'),
    expect: linked('https://mysite.example/', 'My Site logo'),
  },
  pathMatched: {
    url: 'https://blog.eight.example/post', target: 'https://mysite.example/shop/',
    body: page('<a href="/x">x</a><a href="https://mysite.example/shop?utm_source=blog">our shop</a>'),
    expect: linked('https://mysite.example/shop?utm_source=blog', 'our shop'),
  },
  pathNotMatched: {
    url: 'https://blog.nine.example/post', target: 'https://mysite.example/shop/',
    body: page('<a href="https://mysite.example/blog/">our blog</a>'),
    expect: noLink,
  },
  withoutTheLink: {
    url: 'https://blog.ten.example/post', target: SITE,
    body: page('<p>mysite.example is great</p><a href="https://other.example/">other</a>'),
    expect: noLink,
  },
  noTarget: {
    url: 'https://blog.eleven.example/post', target: '',
    body: page('<a href="https://mysite.example/">My Site</a>'),
    expect: undefined,
  },
  notFound: {
    url: 'https://blog.twelve.example/gone', target: SITE, status: 404,
    body: page('<a href="https://mysite.example/">My Site</a>'),
    expect: undefined,
  },
};

describe('the link to the target website', () => {
  let net;
  let app;
  const byUrl = new Map();

  before(async () => {
    net = await startFakeInternet();
    for (const c of Object.values(CASES)) net.page(c.url, { status: c.status ?? 200, body: c.body });
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('is stored on every checked link whose page answered 2xx with a target given, and only there', async () => {
    const ids = [];
    for (const c of Object.values(CASES)) {
      const added = await app.api('/api/add', { targetUrl: c.target, text: c.url });
      ids.push(...added.addedIds);
    }
    const { links } = await app.api('/api/check', { ids });
    for (const l of links) byUrl.set(l.url, l);
    for (const [name, c] of Object.entries(CASES)) {
      const l = byUrl.get(c.url);
      assert.deepEqual(l.targetLink, c.expect, name);
      assert.equal('targetLink' in l, c.expect !== undefined, name);
      // The two new members come last, in this order.
      const keys = Object.keys(l);
      assert.deepEqual(keys.slice(0, 17).at(-1), 'createdAt', name);
      assert.deepEqual(keys.slice(17), [...(c.expect ? ['targetLink'] : []), ...(l.verdict === 'not_indexable' ? ['evidence'] : [])], name);
    }
    assert.equal(byUrl.get(CASES.followed.url).verdict, 'indexable');
    assert.deepEqual(byUrl.get(CASES.notFound.url).evidence, ['HTTP 404']);

    // The state answer and the data file hold the same members.
    const stored = new Map(app.dataFile().links.map((l) => [l.url, l]));
    const state = new Map((await app.state()).links.map((l) => [l.url, l]));
    for (const c of Object.values(CASES)) {
      assert.deepEqual(stored.get(c.url), byUrl.get(c.url), c.url);
      assert.deepEqual(state.get(c.url), byUrl.get(c.url), c.url);
    }
    assert.deepEqual(net.strayRequests(), []);
  });

  it('is replaced by a re-check, and dropped when the page no longer answers 2xx', async () => {
    const l = byUrl.get(CASES.followed.url);
    net.page(l.url, { body: page('<a href="https://mysite.example/" rel="sponsored">Sponsor</a>') });
    let [again] = (await app.api('/api/check', { ids: [l.id] })).links.filter((x) => x.id === l.id);
    assert.deepEqual(again.targetLink, linked('https://mysite.example/', 'Sponsor', 1, ['sponsored']));

    net.page(l.url, { status: 503, body: page('<a href="https://mysite.example/">My Site</a>') });
    [again] = (await app.api('/api/check', { ids: [l.id] })).links.filter((x) => x.id === l.id);
    assert.equal('targetLink' in again, false);
    assert.deepEqual([again.verdict, again.evidence], ['not_indexable', ['HTTP 503']]);

    net.page(l.url, { body: CASES.followed.body });
    [again] = (await app.api('/api/check', { ids: [l.id] })).links.filter((x) => x.id === l.id);
    assert.deepEqual(again.targetLink, CASES.followed.expect);
    assert.equal('evidence' in again, false);
    byUrl.set(l.url, again);
  });

  it('is listed in the link report, one row per queue link', async () => {
    const answer = await app.get('/api/export-links');
    assert.equal(answer.status, 200);
    assert.equal(answer.headers['content-type'], 'text/csv');
    assert.equal(answer.headers['content-disposition'], 'attachment; filename="link-report.csv"');
    const row = (c, found, rel, anchor, count) =>
      [c.url, c.target, found, rel, anchor, count, byUrl.get(c.url).verdict].join(',') + '\n';
    const expected = 'URL,Target website,Link found,Rel,Anchor text,Matching links,Verdict\n' +
      row(CASES.followed, 'yes', '', 'My Site', 1) +
      row(CASES.nofollow, 'yes', 'nofollow', 'My Site', 1) +
      row(CASES.ugcSponsored, 'yes', 'ugc sponsored', 'a tool', 1) +
      row(CASES.wwwHost, 'yes', '', 'tools', 1) +
      row(CASES.relativeOnOwnSite, 'yes', '', 'Pricing & plans', 1) +
      row(CASES.protocolRelative, 'yes', '', 'here', 1) +
      row(CASES.commentOrScriptOnly, 'no', '', '', 0) +
      row(CASES.imageWithAlt, 'yes', '', 'My Site logo', 1) +
      row(CASES.pathMatched, 'yes', '', 'our shop', 1) +
      row(CASES.pathNotMatched, 'no', '', '', 0) +
      row(CASES.withoutTheLink, 'no', '', '', 0) +
      row(CASES.noTarget, '', '', '', '') +
      row(CASES.notFound, '', '', '', '');
    assert.equal(answer.body, expected);
  });
});

describe('the evidence behind each reason', () => {
  let net;
  let app;

  const robotsTxt = 'User-agent: examplebot\nDisallow: /\n\nUser-agent: *   # everyone\nDisallow: /tmp\ndisallow:/private\n';
  const longHeader = `noindex, ${'x'.repeat(300)}`;
  const meta = '<META NAME="robots"\n CONTENT="noindex,follow">';
  // Each case: the backlink page and how its site answers, the reasons and the evidence.
  const CASES = {
    notFoundWithNoindex: {
      url: 'https://e1.example/gone', page: { status: 404, body: page('') + meta },
      reasons: ['Dead link - HTTP 404 (page not found)', 'Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)'],
      evidence: ['HTTP 404', meta],
    },
    blocked: {
      url: 'https://e2.example/members', page: { status: 403, body: page('Forbidden') },
      reasons: ['Blocked - HTTP 403, page blocks public access or crawlers'], evidence: ['HTTP 403'],
    },
    serverError: {
      url: 'https://e3.example/a', page: { status: 500, body: page('Oops') },
      reasons: ['HTTP error - the page returned HTTP 500'], evidence: ['HTTP 500'],
    },
    noindexHeader: {
      url: 'https://e4.example/a', page: { headers: { 'X-Robots-Tag': longHeader }, body: page('Hi') },
      reasons: ['Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)'],
      evidence: [longHeader.slice(0, 200)],
    },
    loginByURL: {
      url: 'https://e5.example/thread/9',
      script: (n) => {
        n.redirect('https://e5.example/thread/9', '/Users/SignIn?next=9', 302);
        n.page('https://e5.example/Users/SignIn?next=9', { body: page('Welcome') });
      },
      reasons: ['Login required - the page is behind a login wall, so crawlers cannot see the backlink'], evidence: ['SignIn'],
    },
    loginByPassword: {
      url: 'https://e6.example/profile', page: { body: page('<form><input type="password"> Sign in</form>') },
      reasons: ['Login required - the page is behind a login wall, so crawlers cannot see the backlink'],
      evidence: ['password field with "sign in"'],
    },
    badRedirect: {
      url: 'https://e7.example/2024/guest-post',
      script: (n) => {
        n.redirect('https://e7.example/2024/guest-post', 'https://e7.example/', 301);
        n.page('https://e7.example/', { body: page('Home') });
      },
      reasons: ['Bad redirect - the URL redirects to the site homepage instead of the backlink page'], evidence: ['https://e7.example/'],
    },
    robots: {
      url: 'https://e8.example/private/post', page: { body: page('Post') },
      script: (n) => n.robots('e8.example', robotsTxt),
      reasons: ["Robots.txt block - this site's robots.txt blocks crawlers from crawling this page"],
      evidence: ['User-agent: * | disallow:/private'],
    },
    didNotOpen: {
      url: 'https://e9.example/0',
      script: (n) => {
        for (let i = 0; i < 11; i++) n.redirect(`https://e9.example/${i}`, `/${i + 1}`, 302);
      },
      reasons: [notOpened], evidence: ['stopped after 10 redirects'],
    },
  };

  before(async () => {
    net = await startFakeInternet();
    for (const c of Object.values(CASES)) {
      if (c.page) net.page(c.url, c.page);
      c.script?.(net);
    }
    net.page('https://fine.example/post', { body: page('<a href="https://mysite.example/">me</a>') });
    app = await startTarnwick(net);
  });
  after(async () => {
    await app?.stop();
    await net?.stop();
  });

  it('names the status, header, tag, word, lines or error behind each reason, in their order', async () => {
    const urls = [...Object.values(CASES).map((c) => c.url), 'https://fine.example/post'];
    const { addedIds } = await app.api('/api/add', { text: urls.join('\n') });
    const { links } = await app.api('/api/check', { ids: addedIds });
    const byUrl = new Map(links.map((l) => [l.url, l]));
    for (const [name, c] of Object.entries(CASES)) {
      const l = byUrl.get(c.url);
      assert.deepEqual([l.verdict, l.reasons, l.evidence], ['not_indexable', c.reasons, c.evidence], name);
    }
    const fine = byUrl.get('https://fine.example/post');
    assert.equal(fine.verdict, 'indexable');
    assert.equal('evidence' in fine, false);
    assert.equal('targetLink' in fine, false, 'no target website given');
    assert.deepEqual(app.dataFile().links.map((l) => l.evidence), links.map((l) => l.evidence));
    assert.deepEqual(net.strayRequests(), []);
  });
});
