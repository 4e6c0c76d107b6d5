// The fake internet itself, exercised with curl the way the program reaches it: through the
// proxy variables, trusting only the test CA.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

import { PING, PING_ADDRESSES, SEARCH, startFakeInternet } from './fake_internet.js';

const run = promisify(execFile);

let net;
before(async () => {
  net = await startFakeInternet();
});
after(() => net.stop());

// curl with the proxy and CA from the environment only; answers status and body, or the exit
// code when the exchange failed.
async function curl(url, extra = []) {
  const env = { PATH: process.env.PATH, ...net.env };
  try {
    const { stdout } = await run('curl', ['-sS', '--cacert', net.caFile, '-o', '-', '-w', '\n%{http_code}', ...extra, url], { env });
    const cut = stdout.lastIndexOf('\n');
    return { status: Number(stdout.slice(cut + 1)), body: stdout.slice(0, cut) };
  } catch (err) {
    return { exit: err.code };
  }
}

describe('fake internet', () => {
  it('serves scripted pages over http and over https tunnels, and records them', async () => {
    net.page('http://blog.example.net/plain', { body: 'plain page' });
    net.page('https://blog.example.net/secure?x=1', { status: 201, headers: { 'x-robots-tag': 'noindex' }, body: 'secure page' });

    assert.deepEqual(await curl('http://blog.example.net/plain'), { status: 200, body: 'plain page' });
    assert.deepEqual(await curl('https://blog.example.net/secure?x=1'), { status: 201, body: 'secure page' });
    assert.equal((await curl('https://blog.example.net/missing')).status, 404);

    const seen = net.requestsTo('blog.example.net').map((r) => `${r.method} ${r.scheme} ${r.path}`);
    assert.deepEqual(seen, [
      'GET http /plain',
      'CONNECT https ',
      'GET https /secure?x=1',
      'CONNECT https ',
      'GET https /missing',
    ]);
    assert.deepEqual(net.strayRequests(), []);
  });

  it('sends gzip, follows nothing itself, and counts robots.txt fetches', async () => {
    net.page('https://gz.example.org/a', { body: 'squeezed', gzip: true });
    net.redirect('https://gz.example.org/old', 'https://gz.example.org/a');
    net.robots('gz.example.org', 'User-agent: *\nDisallow: /private\n');

    const raw = await run('curl', ['-sS', '--cacert', net.caFile, '-x', net.proxyURL, '-o', '-', 'https://gz.example.org/a'], { encoding: 'buffer' });
    assert.equal(zlib.gunzipSync(raw.stdout).toString(), 'squeezed');
    assert.deepEqual(await curl('https://gz.example.org/old', ['--compressed', '-L']), { status: 200, body: 'squeezed' });
    assert.equal((await curl('http://gz.example.org/robots.txt')).body, 'User-agent: *\nDisallow: /private\n');
    assert.equal((await curl('https://gz.example.org/robots.txt')).status, 200);
    assert.equal(net.robotsFetches('gz.example.org'), 2);
  });

  it('sends a redirect as real servers do: Location as given, a chunked page, kept alive', async () => {
    net.redirect('https://moved.example.org/old', '/new place/é', 302);
    const env = { PATH: process.env.PATH, ...net.env };
    const { stdout } = await run('curl', ['-sS', '-i', '--cacert', net.caFile, 'https://moved.example.org/old'], { env });
    assert.match(stdout, /HTTP\/1\.1 302 /);
    assert.match(stdout, /\r\nlocation: \/new place\/é\r\n/i);
    assert.match(stdout, /\r\ntransfer-encoding: chunked\r\n/i);
    assert.match(stdout, /\r\nconnection: keep-alive\r\n/i);
    assert.match(stdout, /<h1>Moved<\/h1>/);
  });

  it('answers the search page per query', async () => {
    net.search('https://a.example.com/post', SEARCH.hits('https://a.example.com/post?x=1&y=2'));
    net.search('https://b.example.com/', SEARCH.tooMany);
    const q = (u) => `https://www.bing.com/search?count=10&q=${encodeURIComponent(`"${u}"`)}`;

    const hit = await curl(q('https://a.example.com/post'));
    assert.equal(hit.status, 200);
    assert.match(hit.body, /<li class="b_algo"[^]*?href="https:\/\/a\.example\.com\/post\?x=1&amp;y=2"[^]*?<\/li>/);
    assert.equal((await curl(q('https://b.example.com/'))).status, 429);
    assert.match((await curl(q('https://c.example.com/'))).body, /There are no results/);
    net.searchDefault(SEARCH.consent);
    const consent = await curl(q('https://c.example.com/'));
    assert.doesNotMatch(consent.body, /b_algo|There are no results|No results found/);
    assert.deepEqual(net.searchQueries(), ['https://a.example.com/post', 'https://b.example.com/', 'https://c.example.com/', 'https://c.example.com/']);
  });

  it('plays each ping mode on the real service addresses', async () => {
    const post = (url) => curl(url, ['-H', 'Content-Type: text/xml', '--data-binary', '<methodCall/>']);
    const cases = [
      [PING.accept, 200, /<methodResponse>(?![^]*<fault>)/],
      [PING.fault, 200, /<methodResponse><fault>/],
      [PING.html, 200, /^<!DOCTYPE html>/],
      [PING.error500, 500, /<methodResponse>/],
    ];
    for (const [mode, status, body] of cases) {
      net.ping(PING_ADDRESSES.twingly, mode);
      const answer = await post(PING_ADDRESSES.twingly);
      assert.equal(answer.status, status, mode);
      assert.match(answer.body, body, mode);
    }
    assert.equal((await curl(PING_ADDRESSES.twingly)).status, 405); // XML-RPC takes POST only
    net.pingAll(PING.drop);
    assert.equal((await post(PING_ADDRESSES.fc2)).exit, 52); // empty reply from server
    assert.equal((await post('https://rpc.twingly.com/elsewhere')).status, 404);
    const pings = net.requestsTo('rpc.twingly.com', { method: 'POST' });
    assert.equal(pings.length, 5);
    assert.equal(pings[0].body, '<methodCall/>');
    assert.equal(pings[0].headers['content-type'], 'text/xml');
  });

  it('proves verification with an untrusted CA, and refuses hosts it does not serve', async () => {
    net.untrusted('shady.example.net');
    net.page('https://shady.example.net/', { body: 'x' });
    assert.equal((await curl('https://shady.example.net/')).exit, 60); // peer certificate not trusted
    const env = { PATH: process.env.PATH, ...net.env };
    const other = await run('curl', ['-sS', '--cacert', net.untrustedCAFile, 'https://shady.example.net/'], { env });
    assert.equal(other.stdout, 'x');

    const before = net.requests.length;
    assert.equal((await curl('http://unknown.example.com/')).status, 502);
    assert.notEqual((await curl('https://unknown.example.com/')).exit, undefined);
    const stray = net.strayRequests().map((r) => `${r.method} ${r.host}`);
    assert.deepEqual(stray, ['GET unknown.example.com', 'CONNECT unknown.example.com']);
    assert.equal(net.requests.length, before + 2);
    assert.deepEqual(net.errors, []);
    net.reset();
    assert.deepEqual(net.requests, []);
  });
});
