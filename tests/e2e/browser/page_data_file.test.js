// The data file as the page tells it: a save that cannot happen and a data file that could not be
// read show a warning bar above the top bar, which goes away with the problem; and long list names
// wrap on a narrow window instead of pushing the page sideways.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeInternet } from '../fake_internet.js';
import { binarySystem, startTarnwick } from '../tarnwick.js';
import { msg, openBrowser, openPage, screenshot, startSeeded, until } from './browser.js';
import { seededState } from './seeded.js';

let net;
let browser;
before(async () => {
  [net, browser] = await Promise.all([startFakeInternet(), openBrowser()]);
});
after(async () => {
  await browser?.close();
  await net?.stop();
});

async function addThroughPage(page, listName, text) {
  await page.fill('#listName', listName);
  await page.fill('#urlsText', text);
  await page.click('#btnAdd');
  await until(async () => (await msg(page)).startsWith('Check complete'), 'the check of the added links');
}

async function expectBarAboveTopBar(page) {
  const bar = await page.locator('#problemBar').boundingBox();
  const topbar = await page.locator('.topbar').boundingBox();
  assert.ok(bar && bar.y + bar.height <= topbar.y, `bar ${JSON.stringify(bar)} above ${JSON.stringify(topbar)}`);
}

describe('the warning bar', () => {
  it('tells a save that cannot happen, and goes away once the next change is saved', async () => {
    const app = await startTarnwick(net);
    try {
      // A folder where the temporary file has to go makes every save fail.
      const dataFile = path.join(app.dir, 'tarnwick_data.json');
      const fileBefore = () => (fs.existsSync(dataFile) ? fs.readFileSync(dataFile, 'utf8') : null);
      const obstacle = path.join(app.dir, 'tarnwick_data.json.tmp');
      // A save of the program's own (the shortcut's mark, at start) may be writing its temporary
      // file this very moment; the file as it stands once the folder is made is what must stay.
      for (let tries = 0; ; tries++) {
        try {
          fs.mkdirSync(obstacle);
          break;
        } catch (e) {
          if (e.code !== 'EEXIST' || tries >= 100) throw e;
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
      }
      const before = fileBefore();
      for (let i = 1; i <= 20; i++) {
        const answer = await app.api('/api/add', { listName: 'Kept', text: `https://kept.example/${i}` });
        assert.equal(answer.added, 1);
      }
      assert.equal(fileBefore(), before);
      const isADirectory = { linux: 'Is a directory', windows: 'Access denied' }[binarySystem];
      const problem = `Save failed: ${obstacle} could not be created (${isADirectory}) - ` +
        'changes are kept in memory and saved again with the next change';
      const failureLines = () => app.appLog().split('\n').filter((line) => line.endsWith(`  ${problem}`));
      assert.equal(failureLines().length, 1, app.appLog());
      const stateText = (await app.get('/api/state')).body;
      assert.ok(stateText.endsWith(`],"problem":${JSON.stringify(problem)}}\n`), stateText);

      const page = await openPage(browser, app);
      const bar = page.locator('#problemBar');
      assert.equal(await bar.isVisible(), true);
      assert.equal(await bar.innerText(), problem);
      await expectBarAboveTopBar(page);
      await screenshot(page, 'data-file-save-failed');

      fs.rmdirSync(obstacle);
      net.page('https://kept.example/21', { status: 404 });
      await addThroughPage(page, 'Kept', 'https://kept.example/21');
      await page.waitForSelector('#problemBar', { state: 'hidden' });
      assert.equal(failureLines().length, 1);
      const answer = (await app.get('/api/state')).body;
      assert.ok(answer.endsWith(']}\n') && !answer.includes('"problem"'), answer);

      // Everything acknowledged while saves failed is in the file, and comes back after a restart.
      const urls = Array.from({ length: 21 }, (_, i) => `https://kept.example/${i + 1}`);
      assert.deepEqual(app.dataFile().links.map((l) => l.url), urls);
      await app.stop({ keepData: true });
      const again = await startTarnwick(net, { dir: app.dir });
      assert.deepEqual((await again.state()).links.map((l) => l.url), urls);
      await again.stop();
    } finally {
      await app.stop();
    }
  });

  it('tells where an unreadable data file was kept, for as long as the program runs', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-damaged-'));
    fs.writeFileSync(path.join(dir, 'tarnwick_data.json'), '{"links": [ damaged');
    const app = await startTarnwick(net, { dir });
    try {
      const page = await openPage(browser, app);
      net.page('https://fresh.example/a', { status: 404 });
      await addThroughPage(page, 'Fresh', 'https://fresh.example/a');
      const kept = fs.readdirSync(dir).filter((name) => name.startsWith('tarnwick_data.json.unreadable-'));
      assert.equal(kept.length, 1);
      assert.equal(fs.readFileSync(path.join(dir, kept[0]), 'utf8'), '{"links": [ damaged');
      const notice = `Your earlier data file could not be read. It was kept as ${kept[0]}, ` +
        'and Tarnwick started with an empty state.';
      await page.waitForSelector('#problemBar', { state: 'visible' });
      assert.equal(await page.locator('#problemBar').innerText(), notice);
      await expectBarAboveTopBar(page);

      // Later saves succeed; the notice stays.
      net.page('https://fresh.example/b', { status: 404 });
      await addThroughPage(page, 'Fresh', 'https://fresh.example/b');
      assert.equal(await page.locator('#problemBar').innerText(), notice);
    } finally {
      await app.stop();
    }
  });
});

describe('a narrow window', () => {
  it('wraps an 80-character list name instead of scrolling sideways', async () => {
    const longName = 'L'.repeat(40) + 'x'.repeat(40);
    const { state } = seededState();
    state.batches[0].name = longName;
    for (const l of state.links) if (l.batchId === state.batches[0].id) l.batchName = longName;
    state.history[0].name = longName;
    const app = await startSeeded(net, state);
    try {
      const page = await openPage(browser, app, { width: 400, height: 800 });
      await page.waitForSelector('#chips .chip');
      await page.click(`#chips .chip:has-text("${longName}")`);
      await page.waitForSelector('#chips .chip.on');
      const widths = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        client: document.documentElement.clientWidth,
      }));
      assert.ok(widths.scroll <= widths.client, JSON.stringify(widths));
      await screenshot(page, 'data-file-long-list-name-400', { fullPage: true });
    } finally {
      await app.stop();
    }
  });
});
