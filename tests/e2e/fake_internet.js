// A fake internet on loopback for tests of the real tarnwick binary.
//
// One forward proxy on 127.0.0.1 that the program reaches through HTTP_PROXY / HTTPS_PROXY.
// It answers every host itself and never opens a connection anywhere: a plain request
// (absolute-form) is answered directly, and `CONNECT host:port` is terminated here with a
// certificate for that host, signed on demand by a CA made at start (openssl CLI) and named
// by SSL_CERT_FILE. Behind the proxy sits a world the test scripts: backlink pages, robots.txt
// files, the search results page on its real host and the five ping services on theirs.
// Every request is recorded, so a test can prove that nothing went to a host it did not serve.
//
// API
//   const net = await startFakeInternet();
//   net.env                  proxy variables + SSL_CERT_FILE, to merge into the program's env
//   net.proxyURL, net.caFile
//   net.page(url, { status = 200, headers = {}, body = '', gzip = false, delayMs = 0 })
//                            serves one exact URL (scheme, host, port, path and query count);
//                            `headers` are sent as given, `gzip` compresses the body whatever
//                            the client offered, `delayMs` holds the answer back that long;
//                            calling it again for a URL changes what it serves from then on;
//                            `sequence`: answers of this form served one per request, in turn,
//                            the last one again and again
//   net.redirect(from, to, status = 301)
//                            answers `from` as real servers redirect: Location `to` exactly as
//                            given (sent as UTF-8, so it may be relative or hold raw non-ASCII
//                            text), with a short HTML page sent chunked on a kept-alive
//                            connection; it also overrides a ping address or the search page
//   net.searchRedirect(status = 302)
//                            the search page first redirects every query to itself with one
//                            more parameter (relative Location, HTML body), then answers
//   net.robots(host, text, { status = 200 })
//                            /robots.txt of that host over http and https; a served host
//                            without one answers 404
//   net.robotsFetches(host)  how many times that robots.txt was asked for
//   net.search(url, answer)  what the search page answers for the exact-phrase query of url
//   net.searchDefault(answer) the answer for every other query (starts as SEARCH.noResults)
//                            answers: SEARCH.hits(url, ...), SEARCH.noResults, SEARCH.consent,
//                            SEARCH.tooMany (429)
//   net.searchQueries()      the URLs the search page was asked about, in order
//   net.ping(address, mode)  one ping address (see PING_ADDRESSES, or another address on a
//                            ping service's host) answers in `mode`; a ping address answers
//                            only POST (405 to anything else), as XML-RPC endpoints do
//   net.pingAll(mode)        every ping address; modes: PING.accept, .fault, .html, .error500,
//                            .drop (connection closed without an answer)
//   net.untrusted(host)      that host's certificate comes from a second CA nobody trusts
//   net.serve(host)          marks a host as served without scripting anything on it
//   net.requests             every request, in arrival order: { scheme, host, port, method,
//                            path, headers (lower-case names), body, served, tunnel,
//                            arrivedAt, answeredAt (Date.now() when its head arrived and when
//                            its answer was sent) }; a CONNECT is recorded too, with method
//                            'CONNECT' and path ''
//   net.requestsTo(host, { method, path })  the recorded requests for one host, filtered
//   net.strayRequests()      records for hosts the test did not serve (should be [])
//   net.errors               failures of the fake itself (certificate making), should be []
//   net.reset()              forgets the scripted world and the log (certificates stay)
//   await net.stop()
//
// An unserved host gets 502 from the proxy (for CONNECT: the tunnel is refused), as a proxy
// with no route would answer.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const run = promisify(execFile);

export const SEARCH_HOST = 'www.bing.com';

// The ping services' real addresses, as the program has them built in.
export const PING_ADDRESSES = {
  pingomatic: 'https://rpc.pingomatic.com/RPC2',
  pingomaticFallback: 'http://rpc.pingomatic.com/',
  twingly: 'https://rpc.twingly.com/',
  blogs: 'http://ping.blo.gs/',
  fc2: 'http://ping.fc2.com/',
  bloggerei: 'https://www.bloggerei.de/ping/',
};

export const PING = {
  accept: 'accept',
  fault: 'fault',
  html: 'html',
  error500: 'error500',
  drop: 'drop',
};

const xmlrpcAccepted =
  '<?xml version="1.0"?><methodResponse><params><param><value><struct>' +
  '<member><name>flerror</name><value><boolean>0</boolean></value></member>' +
  '<member><name>message</name><value><string>Thanks for the ping.</string></value></member>' +
  '</struct></value></param></params></methodResponse>';
const xmlrpcFault =
  '<?xml version="1.0"?><methodResponse><fault><value><struct>' +
  '<member><name>faultCode</name><value><int>32</int></value></member>' +
  '<member><name>faultString</name><value><string>Too many pings</string></value></member>' +
  '</struct></value></fault></methodResponse>';

function escapeHTML(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// The page real servers send along with a redirect.
function movedPage(to) {
  return (
    '<!DOCTYPE html><html><head><title>Moved</title></head><body><h1>Moved</h1>' +
    `<p>The document has moved <a href="${escapeHTML(to)}">here</a>.</p></body></html>`
  );
}

function searchPage(inner) {
  return (
    '<!DOCTYPE html><html lang="en"><head><title>Search</title></head><body>' +
    '<div id="b_content"><main>' + inner + '</main></div></body></html>'
  );
}

export const SEARCH = {
  // Organic results linking to the given URLs, each in the shape the results page uses.
  hits: (...urls) => ({
    status: 200,
    body: searchPage(
      '<ol id="b_results">' +
        urls
          .map(
            (u, i) =>
              `<li class="b_algo" data-rank="${i + 1}"><h2><a href="${escapeHTML(u)}" h="ID=SERP">` +
              `Result ${i + 1}</a></h2><div class="b_caption"><p>A page.</p></div></li>`,
          )
          .join('') +
        '</ol>',
    ),
  }),
  noResults: {
    status: 200,
    body: searchPage('<ol id="b_results"><li class="b_no"><h1>There are no results for this question.</h1></li></ol>'),
  },
  consent: {
    status: 200,
    body: searchPage(
      '<form action="/consent" method="post"><h1>Before you continue</h1>' +
        '<p>We use cookies and data to deliver our services.</p>' +
        '<button name="accept">Accept all</button></form>',
    ),
  },
  tooMany: { status: 429, body: 'Too Many Requests' },
};

// --- certificates
//
// RSA keys: Wine's certificate checks reject about one ECDSA signature in a hundred (those whose
// r or s has a leading zero byte), and the program runs under Wine too.

async function makeCA(dir, name) {
  const key = path.join(dir, `${name}.key`);
  const cert = path.join(dir, `${name}.pem`);
  await run('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=Tarnwick ${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  return { key, cert };
}

async function makeLeaf(dir, ca, leafKey, host) {
  const file = path.join(dir, `${path.basename(ca.cert, '.pem')}-${host.replace(/[^\w.-]/g, '_')}.pem`);
  const san = /^[\d.]+$/.test(host) ? `IP:${host}` : `DNS:${host}`;
  await run('openssl', [
    'req', '-x509', '-key', leafKey, '-CA', ca.cert, '-CAkey', ca.key, '-days', '2',
    '-subj', `/CN=${host}`, '-out', file,
    '-addext', `subjectAltName=${san}`,
    '-addext', 'basicConstraints=critical,CA:FALSE',
    '-addext', 'keyUsage=critical,digitalSignature',
    '-addext', 'extendedKeyUsage=serverAuth',
  ]);
  return tls.createSecureContext({ key: fs.readFileSync(leafKey), cert: fs.readFileSync(file) });
}

// --- the world

function hostOfAuthority(authority) {
  const m = /^\[?([^\]]*?)\]?(?::(\d+))?$/.exec(authority);
  return { host: m[1].toLowerCase(), port: m[2] ? Number(m[2]) : undefined };
}

function keyOf(scheme, host, port, pathAndQuery) {
  const defaultPort = scheme === 'https' ? 443 : 80;
  const hostPart = port && port !== defaultPort ? `${host}:${port}` : host;
  return `${scheme}://${hostPart}${pathAndQuery}`;
}

function keyOfURL(url) {
  const u = new URL(url);
  return keyOf(u.protocol.replace(':', ''), u.hostname.toLowerCase(), Number(u.port) || undefined,
    u.pathname + u.search);
}

export async function startFakeInternet() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-net-'));
  const [trusted, untrustedCA] = await Promise.all([makeCA(dir, 'test-ca'), makeCA(dir, 'other-ca')]);
  const leafKey = path.join(dir, 'leaf.key');
  await run('openssl', ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', leafKey]);
  const contexts = new Map(); // "ca|host" -> Promise<SecureContext>

  const world = {
    pages: new Map(),
    robots: new Map(),
    robotsFetches: new Map(),
    search: new Map(),
    searchDefault: SEARCH.noResults,
    pingModes: new Map(),
    untrusted: new Set(),
    extraServed: new Set(),
    searchRedirect: 0,
  };
  const pingHosts = new Set(Object.values(PING_ADDRESSES).map((a) => new URL(a).hostname));
  const requests = [];
  const errors = []; // failures of the fake itself, so a test can tell them from the program's
  const sockets = new Set();

  function servedHost(host) {
    if (host === SEARCH_HOST || pingHosts.has(host)) return true;
    if (world.robots.has(host) || world.untrusted.has(host) || world.extraServed.has(host)) return true;
    for (const key of world.pages.keys()) if (new URL(key).hostname === host) return true;
    return false;
  }

  function contextFor(host) {
    const ca = world.untrusted.has(host) ? untrustedCA : trusted;
    const id = `${ca.cert}|${host}`;
    if (!contexts.has(id)) contexts.set(id, makeLeaf(dir, ca, leafKey, host));
    return contexts.get(id);
  }

  function answerPing(record, res) {
    const address = keyOf(record.scheme, record.host, record.port, record.path);
    const known = Object.values(PING_ADDRESSES).includes(address) || world.pingModes.has(address);
    if (!known) return send(res, 404, { 'content-type': 'text/plain' }, 'Not Found');
    if (record.method !== 'POST') return send(res, 405, { 'content-type': 'text/plain', allow: 'POST' }, 'Method Not Allowed');
    const mode = world.pingModes.get(address) ?? PING.accept;
    const xml = { 'content-type': 'text/xml' };
    switch (mode) {
      case PING.accept: return send(res, 200, xml, xmlrpcAccepted);
      case PING.fault: return send(res, 200, xml, xmlrpcFault);
      case PING.html:
        return send(res, 200, { 'content-type': 'text/html' }, '<!DOCTYPE html><html><body><h1>Welcome</h1></body></html>');
      case PING.error500: return send(res, 500, xml, xmlrpcAccepted);
      case PING.drop: return res.socket.destroy();
      default: throw new Error(`unknown ping mode ${mode}`);
    }
  }

  function answerSearch(record, res) {
    const u = new URL(record.path, 'https://x');
    if (u.pathname !== '/search') return send(res, 404, {}, 'Not Found');
    if (world.searchRedirect && !u.searchParams.has('redirected')) {
      return sendRedirect(res, world.searchRedirect, `/search${u.search}&redirected=1`);
    }
    const q = u.searchParams.get('q') ?? '';
    const asked = q.startsWith('"') && q.endsWith('"') ? q.slice(1, -1) : q;
    record.searchQuery = asked;
    const answer = world.search.get(asked) ?? world.searchDefault;
    return send(res, answer.status, { 'content-type': 'text/html; charset=utf-8' }, answer.body);
  }

  function answerSite(record, res) {
    if (record.path === '/robots.txt') {
      world.robotsFetches.set(record.host, (world.robotsFetches.get(record.host) ?? 0) + 1);
    }
    let page = world.pages.get(keyOf(record.scheme, record.host, record.port, record.path));
    if (page?.sequence) {
      const next = page.sequence[Math.min(page.served ?? 0, page.sequence.length - 1)];
      page.served = (page.served ?? 0) + 1;
      page = { status: 200, headers: {}, body: '', ...next };
    }
    if (page?.redirectTo !== undefined) return sendRedirect(res, page.status, page.redirectTo);
    if (page) {
      let body = Buffer.from(page.body ?? '');
      const headers = { 'content-type': 'text/html; charset=utf-8', ...page.headers };
      if (page.gzip) {
        body = zlib.gzipSync(body);
        headers['content-encoding'] = 'gzip';
      }
      if (page.delayMs) {
        setTimeout(() => send(res, page.status ?? 200, headers, body), page.delayMs);
        return undefined;
      }
      return send(res, page.status ?? 200, headers, body);
    }
    const robots = record.path === '/robots.txt' && world.robots.get(record.host);
    if (robots) return send(res, robots.status, { 'content-type': 'text/plain' }, robots.text);
    return send(res, 404, { 'content-type': 'text/html' }, '<html><body>Not Found</body></html>');
  }

  function send(res, status, headers, body) {
    res.writeHead(status, { ...headers, 'content-length': Buffer.byteLength(body) });
    res.end(body);
  }

  // No length given, so node sends the page chunked (in two pieces) and keeps the connection.
  function sendRedirect(res, status, to) {
    const page = movedPage(to);
    // node writes header text byte for byte (latin1): pass the UTF-8 bytes of the target.
    res.writeHead(status, { location: Buffer.from(to, 'utf8').toString('latin1'), 'content-type': 'text/html; charset=utf-8' });
    res.write(page.slice(0, 40));
    res.end(page.slice(40));
  }

  function handle(req, res, scheme, host, port) {
    const arrivedAt = Date.now();
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      // Both forms parsed alike, so a scripted URL matches whichever way it arrived.
      const url = new URL(req.url, `${scheme}://${host}`);
      const record = {
        scheme,
        host,
        port: port ?? (scheme === 'https' ? 443 : 80),
        method: req.method,
        path: url.pathname + url.search,
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
        served: servedHost(host),
        tunnel: scheme === 'https',
        arrivedAt,
        answeredAt: undefined,
      };
      res.on('finish', () => {
        record.answeredAt = Date.now();
      });
      requests.push(record);
      if (!record.served) return send(res, 502, { 'content-type': 'text/plain' }, 'No route to host');
      if (world.pages.get(keyOf(scheme, host, record.port, record.path))?.redirectTo !== undefined) {
        return answerSite(record, res);
      }
      if (pingHosts.has(host)) return answerPing(record, res);
      if (host === SEARCH_HOST) return answerSearch(record, res);
      return answerSite(record, res);
    });
  }

  // Requests that arrive through a terminated tunnel.
  const inner = http.createServer((req, res) => {
    const t = req.socket.tunnelTarget;
    handle(req, res, 'https', t.host, t.port);
  });
  inner.on('clientError', (_err, socket) => socket.destroy());

  const proxy = http.createServer((req, res) => {
    let target;
    try {
      target = new URL(req.url);
    } catch {
      return send(res, 400, { 'content-type': 'text/plain' }, 'This is a proxy: absolute-form requests only');
    }
    const { host, port } = hostOfAuthority(target.host);
    handle(req, res, target.protocol.replace(':', ''), host, port);
  });
  proxy.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  proxy.on('clientError', (_err, socket) => socket.destroy());
  proxy.on('connect', async (req, socket, head) => {
    socket.on('error', () => {});
    const { host, port } = hostOfAuthority(req.url);
    const served = servedHost(host);
    requests.push({ scheme: 'https', host, port: port ?? 443, method: 'CONNECT', path: '',
      headers: req.headers, body: '', served, tunnel: true });
    if (!served) return socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    socket.pause();
    let secureContext;
    try {
      secureContext = await contextFor(host);
    } catch (err) {
      errors.push(err);
      return socket.destroy();
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    const secure = new tls.TLSSocket(socket, { isServer: true, secureContext });
    secure.tunnelTarget = { host, port };
    secure.on('error', () => secure.destroy());
    inner.emit('connection', secure);
    socket.resume();
  });

  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  const proxyURL = `http://127.0.0.1:${proxy.address().port}`;

  return {
    proxyURL,
    caFile: trusted.cert,
    untrustedCAFile: untrustedCA.cert,
    env: {
      HTTP_PROXY: proxyURL,
      HTTPS_PROXY: proxyURL,
      http_proxy: proxyURL,
      https_proxy: proxyURL,
      SSL_CERT_FILE: trusted.cert,
    },
    requests,
    errors,

    page(url, answer = {}) {
      world.pages.set(keyOfURL(url), { status: 200, headers: {}, body: '', ...answer });
    },
    redirect(from, to, status = 301) {
      world.pages.set(keyOfURL(from), { status, redirectTo: to });
    },
    searchRedirect(status = 302) {
      world.searchRedirect = status;
    },
    robots(host, text, { status = 200 } = {}) {
      world.robots.set(host.toLowerCase(), { text, status });
    },
    robotsFetches: (host) => world.robotsFetches.get(host.toLowerCase()) ?? 0,
    search(url, answer) {
      world.search.set(url, answer);
    },
    searchDefault(answer) {
      world.searchDefault = answer;
    },
    searchQueries: () => requests.filter((r) => r.searchQuery !== undefined).map((r) => r.searchQuery),
    ping(address, mode) {
      if (!pingHosts.has(new URL(address).hostname)) throw new Error(`not a ping service's host: ${address}`);
      world.pingModes.set(keyOfURL(address), mode);
    },
    pingAll(mode) {
      for (const a of Object.values(PING_ADDRESSES)) world.pingModes.set(a, mode);
    },
    untrusted(host) {
      world.untrusted.add(host.toLowerCase());
    },
    serve(host) {
      world.extraServed.add(host.toLowerCase());
    },
    requestsTo(host, { method, path: p } = {}) {
      return requests.filter(
        (r) => r.host === host.toLowerCase() && (!method || r.method === method) && (p === undefined || r.path === p),
      );
    },
    strayRequests: () => requests.filter((r) => !r.served),
    reset() {
      for (const m of [world.pages, world.robots, world.robotsFetches, world.search, world.pingModes,
        world.untrusted, world.extraServed]) m.clear();
      world.searchDefault = SEARCH.noResults;
      world.searchRedirect = 0;
      requests.length = 0;
    },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => proxy.close(resolve));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
