// asset:// serves files below the media folder and nothing else, through the real handler.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, copyFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, ROOT } from '../lib/app.mjs';

const PNG = join(ROOT, 'icons', '32x32.png');
let app;
let home;

before(async () => {
  home = makeHome();
  mkdirSync(join(home.media, 'sub', 'deeper'), { recursive: true });
  mkdirSync(join(home.zent, 'media-evil'), { recursive: true });
  copyFileSync(PNG, join(home.media, 'cat.png'));
  copyFileSync(PNG, join(home.media, 'sub', 'deeper', 'dog.png'));
  copyFileSync(PNG, join(home.zent, 'outside.png'));
  copyFileSync(PNG, join(home.documents, 'docs.png'));
  copyFileSync(PNG, join(home.zent, 'media-evil', 'evil.png'));
  symlinkSync(join(home.zent, 'outside.png'), join(home.media, 'link-out.png'));
  symlinkSync(join(home.media, 'cat.png'), join(home.media, 'link-in.png'));
  writeFileSync(join(home.media, 'notes.svg'), '<svg xmlns="http://www.w3.org/2000/svg"/>');
  app = await launch({ home });
});

after(async () => {
  await app?.quit();
  home?.remove();
});

const url = (path) => 'asset://localhost/' + encodeURIComponent(path);

/** Loads an <img> in the page: its natural width, or 0 when it did not load. */
function loadImage(src) {
  return app.exec(
    (s) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = s;
      }),
    src,
  );
}

test('images in media/ and at any depth below it load', async () => {
  const m = home.media;
  for (const file of [join(m, 'cat.png'), join(m, 'sub', 'deeper', 'dog.png'), join(m, 'link-in.png')]) {
    assert.equal(await loadImage(url(file)), 32, file);
    const r = await app.invoke('shell:test.asset', { url: url(file) });
    assert.deepEqual(r, { status: 200, contentType: 'image/png', size: r.size }, file);
  }
  const svg = await app.invoke('shell:test.asset', { url: url(join(m, 'notes.svg')) });
  assert.equal(svg.contentType, 'image/svg+xml');
});

test('everything outside the media folder is refused with 403', async () => {
  const m = home.media;
  const enc = encodeURIComponent;
  const cases = [
    ['an image elsewhere under ZENT', url(join(home.zent, 'outside.png'))],
    ['an image in Documents', url(join(home.documents, 'docs.png'))],
    ['..%2f', url(m) + enc('/') + '..%2foutside.png'],
    ['%2e%2e%2f', url(m) + enc('/') + '%2e%2e%2foutside.png'],
    ['%252e%252e%252f', url(m) + enc('/') + '%252e%252e%252foutside.png'],
    ['a NUL', url(join(m, 'cat.png')) + '%00.png'],
    ['a NUL inside', url(m) + enc('/cat') + '%00' + enc('.png')],
    ['a symlink in media/ pointing outside', url(join(m, 'link-out.png'))],
    ['a sibling folder media-evil', url(join(home.zent, 'media-evil', 'evil.png'))],
    ['//etc/passwd', 'asset://localhost//etc/passwd'],
    ['the media folder itself', url(m)],
    ['a missing file', url(join(m, 'nope.png'))],
    ['another host', 'asset://elsewhere/' + enc(join(m, 'cat.png'))],
  ];
  for (const [what, u] of cases) {
    const r = await app.invoke('shell:test.asset', { url: u });
    assert.equal(r.status, 403, what);
    assert.equal(await loadImage(u), 0, `${what} must not load`);
  }
});
