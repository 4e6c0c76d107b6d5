// Benchmark: how long the page's script takes to bring the page up to date over a queue of 5,000
// links (and a history of 600), in Debian's Chromium against the real binary. Prints
// milliseconds; asserts nothing. scale_bench.mjs measures the page as the user meets it, at
// tens of thousands of links.
//
//   node tests/e2e/browser/render_bench.mjs [links] [rounds]
//
// "script" is the script alone (taking the answer in, and the DOM changes of every region);
// "script+layout" also forces the browser to lay the new page out, as the next frame would.
// Five cases: a whole state replacing the page's copy (what every poll costs while the server
// answers only whole states), a change answer carrying one link (what a poll costs with
// versions), one live cell changing (what every step of an INDEX NOW run does), a search
// narrowing the table, and the table scrolled by one screen.
import { startFakeInternet } from '../fake_internet.js';
import { link, openBrowser, startSeeded } from './browser.js';

const linkCount = Number(process.argv[2] || 5000);
const rounds = Number(process.argv[3] || 15);

function benchState() {
  const batches = Array.from({ length: 10 }, (_, i) => ({ id: i + 1, name: `List ${i + 1} - 2025-03-07 14:05` }));
  const kinds = [
    { verdict: 'unchecked' },
    { verdict: 'indexable', reasons: ['All checks passed - page is live (HTTP 200), public, no noindex, not blocked by robots.txt, and not yet indexed'] },
    { verdict: 'not_indexable', reasons: ['Dead link - HTTP 404 (page not found)', 'Noindex - the page itself tells search engines not to index it (meta robots / X-Robots-Tag)'] },
    { verdict: 'already_indexed', reasons: ['Already indexed - this URL already appears in search results, so it does not need pinging'], indexStatus: 'indexed' },
    { verdict: 'indexable', reasons: ['All checks passed'], status: 'pinged', pingedAt: '2025-03-07 14:05',
      pingDetail: 'Submitted — your URL will be indexed as soon as possible.', indexStatus: 'not_indexed',
      indexDetail: 'Not indexed yet — your URL will be indexed as soon as possible. Please check again later.' },
  ];
  const links = Array.from({ length: linkCount }, (_, i) => {
    const batch = batches[i % batches.length];
    return link({ ...kinds[i % kinds.length], batchId: batch.id, batchName: batch.name,
      url: `https://site${i % 97}.example/blog/${i}/a-post-with-a-backlink?ref=${i}&x=<y>` });
  });
  const history = Array.from({ length: 3 }, (_, g) => ({
    id: g + 1, name: `Old list ${g + 1}`, archivedAt: '2025-02-01 09:30',
    links: Array.from({ length: 200 }, (_, i) => link({ ...kinds[i % kinds.length], batchId: 100 + g,
      batchName: `Old list ${g + 1}`, url: `https://old${g}.example/p/${i}` })),
  }));
  return { links, batches, history };
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, mean ${mean.toFixed(1)} ms, ` +
    `min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
}

const net = await startFakeInternet();
const browser = await openBrowser();
const app = await startSeeded(net, benchState());
try {
  const page = await browser.newPage({ width: 1280, height: 860 });
  await page.goto(app.baseURL);
  await page.waitForFunction((n) => S.links.length === n && document.querySelector('#queueTable tbody tr'), linkCount,
    { timeout: 60000 });
  // The page's own answer, kept to be handed in again; a change answer is made from it.
  await page.evaluate(async () => {
    const res = await fetch('/api/state', { cache: 'no-store' });
    window.benchText = await res.text();
    window.benchVersion = 1n;
    takeStateAnswer(JSON.parse(window.benchText), { version: window.benchVersion });
    render();
  });

  // Each scenario prepares the page and returns what the timed part runs.
  const scenarios = {
    'whole state replacing the copy': () => {
      const answer = JSON.parse(window.benchText);
      return () => takeStateAnswer(answer, { version: ++window.benchVersion });
    },
    'change answer with one link': () => {
      const l = S.links[Math.floor(Math.random() * 40)];
      const changed = { ...l, verdict: l.verdict === 'indexable' ? 'not_indexable' : 'indexable' };
      const answer = { since: Number(heldVersion), version: Number(heldVersion) + 1, links: [changed], removedLinks: [],
        batches: S.batches, history: [], removedGroups: [] };
      return () => takeStateAnswer(answer);
    },
    'one live cell changed (a step of INDEX NOW)': () => {
      const l = S.links[Math.floor(Math.random() * 20)];
      liveCells.set(l.id, '<span class="spin"></span>Indexing...');
      return () => {};
    },
    'search box narrowing 5,000 rows to 52': () => {
      document.getElementById('searchBox').value = '';
      render();
      document.getElementById('searchBox').value = 'site7.example';
      return () => {};
    },
    'table scrolled by one screen': () => {
      const box = document.querySelector('#queueTable .vscroll');
      return () => { box.scrollTop += box.clientHeight; queueTableRows.sync(); };
    },
  };

  console.log(`The page's script with ${linkCount} links in the queue, 600 in history, ${rounds} rounds each:`);
  for (const [name, setup] of Object.entries(scenarios)) {
    for (const withLayout of [false, true]) {
      const times = await page.evaluate(async ({ setup, withLayout, rounds }) => {
        const prepare = new Function(`return (${setup})()`);
        const times = [];
        for (let i = 0; i < rounds; i++) {
          const step = prepare();
          const t = performance.now();
          step();
          render();
          if (withLayout) void document.body.offsetHeight;
          times.push(performance.now() - t);
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        }
        liveCells.clear();
        document.getElementById('searchBox').value = '';
        document.querySelector('#queueTable .vscroll').scrollTop = 0;
        render();
        return times;
      }, { setup: setup.toString(), withLayout, rounds });
      console.log(`  ${name}, ${withLayout ? 'script+layout' : 'script       '}: ${summary(times)}`);
    }
  }
} finally {
  await app.stop();
  await browser.close();
  await net.stop();
}
