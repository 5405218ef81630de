// The content security policy of the served page blocks remote content and inline script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launch, sleep } from '../lib/app.mjs';

let app;
let server;
let hits = 0;

before(async () => {
  server = createServer((req, res) => {
    hits++;
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  app = await launch();
});

after(async () => {
  await app?.quit();
  server?.close();
});

test('the page is served with the policy as a response header, and each file with its type', async () => {
  const head = await app.exec(() =>
    fetch('/index.html').then((r) => ({
      csp: r.headers.get('content-security-policy'),
      type: r.headers.get('content-type'),
      nosniff: r.headers.get('x-content-type-options'),
    })),
  );
  assert.match(head.csp, /default-src 'self'/);
  assert.match(head.csp, /img-src 'self'[^;]* asset:/);
  assert.match(head.type, /^text\/html/);
  assert.equal(head.nosniff, 'nosniff');
  // nosniff drops a style sheet or script served under the wrong type.
  const types = await app.exec(() =>
    Promise.all(
      [...document.querySelectorAll('link[rel=stylesheet], script[src]')].map((el) =>
        fetch(el.href || el.src).then((r) => [new URL(r.url).pathname, r.headers.get('content-type')]),
      ),
    ),
  );
  for (const [path, type] of types) {
    assert.match(type, path.endsWith('.css') ? /^text\/css/ : /^text\/javascript/, path);
  }
});

test('a remote image is blocked and never requested', async () => {
  const { port } = server.address();
  const r = await app.exec(
    (src) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve({ loaded: true });
        img.onerror = () => resolve({ loaded: false, width: img.naturalWidth });
        img.src = src;
        document.body.appendChild(img);
      }),
    `http://127.0.0.1:${port}/remote.png`,
  );
  assert.deepEqual(r, { loaded: false, width: 0 });
  assert.equal(hits, 0);
});

test('an inline script does not run and is reported as a violation', async () => {
  const r = await app.exec(
    () =>
      new Promise((resolve) => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        setTimeout(() => resolve({ ran: window.__inlineRan === true, violations }), 300);
      }),
  );
  assert.equal(r.ran, false);
  assert.ok(r.violations.some((d) => d.startsWith('script-src')), JSON.stringify(r.violations));
});

test('navigation away from the app is refused', async () => {
  const before = await app.exec(() => location.href);
  await app.exec(() => {
    location.href = 'https://example.invalid/';
  });
  await sleep(500);
  assert.equal(await app.exec(() => location.href), before);
});
