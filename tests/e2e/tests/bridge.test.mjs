// The command bridge of the real binary: every command, its reply shape and one error
// text, unknown names, bad arguments and the shell's built-ins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome } from '../lib/app.mjs';

let app;
let home;
let work; // our own working folder, apart from the one the UI uses

before(async () => {
  home = makeHome();
  app = await launch({ home });
  work = join(home.documents, 'bridge-test');
});

after(async () => {
  await app?.quit();
  home?.remove();
});

const isMessage = (text) => (v) => assert.deepEqual(v, { message: text });

test('every command answers through the real bridge with its reply shape', async () => {
  const ensured = await app.call('ensure_directory_exists', { path: work });
  assert.deepEqual(ensured, { ok: true, value: `Directory ensured: ${work}` });
  assert.ok(existsSync(work));

  mkdirSync(join(work, 'media'), { recursive: true });
  writeFileSync(join(work, 'media', 'cat.png'), 'png');
  const outside = join(home.home, 'incoming.txt');
  writeFileSync(outside, 'moved');

  // In order: each step relies on the ones before it.
  const cases = [
    ['set_directory', { path: work }, isMessage('Directory path set successfully')],
    ['write_file', { filename: 'notes.txt', content: 'alpha\ncat.png\n' }, isMessage('File written successfully')],
    ['update_file', { filename: 'notes.txt', content: 'alpha\nBeta cat.png\n' }, isMessage('File updated successfully')],
    ['read_file', { filename: 'notes.txt' }, (v) => assert.equal(v, 'alpha\nBeta cat.png\n')],
    ['search_text', { filename: 'notes.txt', query: 'beta', caseSensitive: null }, (v) => {
      assert.equal(v.total_matches, 1);
      assert.equal(v.matches[0].line_number, 2);
      assert.equal(v.matches[0].line_content, 'Beta cat.png');
    }],
    ['list_pages', { filename: 'notes.txt' }, (v) => assert.deepEqual(v, { headings: [], total_headings: 0 })],
    ['scan_content_for_media', { content: 'see cat.png\n' }, (v) => {
      assert.ok(Array.isArray(v.matches), JSON.stringify(v));
      assert.equal(v.matches[0].filename, join(work, 'media', 'cat.png'));
    }],
    ['list_media', undefined, (v) => assert.deepEqual(v, [join(work, 'media', 'cat.png')])],
    ['move_media', { path: outside }, (v) => {
      assert.equal(v, join(work, 'media', 'incoming.txt'));
      assert.equal(readFileSync(v, 'utf8'), 'moved');
    }],
    ['get_menu_items', { extra: 1 }, (v) => assert.deepEqual(v, [])],
    ['set_menu_items', { menuItems: [{ id: 'find', title: 'Find', shortcut: 'CmdOrCtrl+F', submenu: null }] }, (v) => assert.equal(v, null)],
    ['delete_file', { filename: 'notes.txt' }, isMessage('File deleted successfully')],
  ];
  for (const [cmd, args, check] of cases) {
    const r = await app.call(cmd, args);
    assert.ok(r.ok, `${cmd}: ${r.reason}`);
    check(r.value);
  }
  assert.equal(existsSync(join(work, 'notes.txt')), false);
});

test('records arrive with their keys in the documented order', async () => {
  const folder = join(home.documents, 'key-order');
  mkdirSync(join(folder, 'media'), { recursive: true });
  writeFileSync(join(folder, 'media', 'cat.png'), 'png');
  writeFileSync(join(folder, 'notes.txt'), 'one\nsee cat.png\n');
  await app.invoke('set_directory', { path: folder });
  const keys = await app.exec(async () => {
    const search = await window.__ZENT__.invoke('search_text', { filename: 'notes.txt', query: 'cat' });
    const scan = await window.__ZENT__.invoke('scan_content_for_media', { content: 'see cat.png' });
    return {
      search: Object.keys(search),
      searchMatch: Object.keys(search.matches[0]),
      scan: Object.keys(scan),
      mediaMatch: Object.keys(scan.matches[0]),
      range: Object.keys(scan.scanned_range),
    };
  });
  assert.deepEqual(keys, {
    search: ['matches', 'total_matches'],
    searchMatch: ['line_number', 'start_char', 'end_char', 'line_content'],
    scan: ['matches', 'scanned_range'],
    mediaMatch: ['filename', 'position', 'length'],
    range: ['start', 'end'],
  });
});

test('errors come back as plain strings: command failures, unknown names, bad arguments', async () => {
  await app.invoke('set_directory', { path: work });
  const cases = [
    ['read_file', { filename: 'missing.txt' }, /^No such file or directory \(os error 2\)$/],
    ['read_file', {}, /filename/],
    ['write_file', { filename: 'never.txt' }, /content/],
    ['search_text', { filename: 'notes.txt', query: 7 }, /query/],
    ['set_menu_items', { menuItems: 'no' }, /menuItems/],
    ['ensure_directory_exists', { path: 5 }, /path/],
    ['Read_file', { filename: 'notes.txt' }, /Read_file/],
    ['no_such_command', {}, /^command `no_such_command` not found$/],
    ['shell:path.join', { parts: 'a' }, /parts/],
    ['shell:opener.open_url', { url: 'file:///etc/passwd' }, /http, https, mailto and tel/],
    ['shell:window.secret', {}, /^command `shell:window.secret` not found$/],
  ];
  for (const [cmd, args, pattern] of cases) {
    const r = await app.call(cmd, args);
    assert.equal(r.ok, false, `${cmd} should fail`);
    assert.equal(r.type, 'string', `${cmd} rejects with a string`);
    assert.match(r.reason, pattern, cmd);
  }
  assert.equal(existsSync(join(work, 'never.txt')), false, 'a refused write touches nothing');
});

test('a failure also carries its stable code beside the exact text', async () => {
  await app.invoke('set_directory', { path: work });
  const cases = [
    ['read_file', { filename: 'missing.txt' }, 'No such file or directory (os error 2)', 'not_found'],
    ['read_file', { filename: '../x.txt' }, /leave the notes folder/, 'invalid_path'],
    ['update_file', { filename: 'notes.txt', base: 'unknown', changes: [] }, /not the last one saved$/, 'stale_base'],
    ['write_file', { filename: 'never.txt' }, /content/, 'invalid_args'],
    ['no_such_command', {}, 'command `no_such_command` not found', 'unknown_command'],
  ];
  for (const [cmd, args, text, code] of cases) {
    const failure = await app.exec(
      // Not returned as "error": WebDriver would read such a result as its own failure.
      (c, a) => window.__ZENT__.invokeCoded(c, a).then(() => null, (e) => ({ text: e.error, code: e.code })),
      cmd,
      args,
    );
    assert.equal(failure?.code, code, cmd);
    if (typeof text === 'string') assert.equal(failure.text, text, cmd);
    else assert.match(failure.text, text, cmd);
  }
  assert.equal(existsSync(join(work, 'never.txt')), false);
});

test('the path service answers with the Documents folder and joins with "/"', async () => {
  assert.equal(await app.invoke('shell:path.document_dir'), home.documents);
  assert.equal(await app.invoke('shell:path.join', { parts: [home.documents, 'ZENT'] }), join(home.documents, 'ZENT'));
  assert.equal(await app.invoke('shell:path.join', { parts: ['a', 'b', 'c.txt'] }), 'a/b/c.txt');
});

test('a 10 MB argument and reply cross the bridge intact, with non-ASCII text', async () => {
  await app.invoke('set_directory', { path: work });
  // Long texts reach the page apart from their reply: the bytes must come back exactly,
  // a leading byte order mark, NULs, astral characters and CRLF included, and a record's
  // fields in their order.
  const big = await app.exec(async () => {
    const line = 'Grüße 🌍 naïve — \0 ' + 'x'.repeat(80) + '\r\n';
    const content = '\uFEFF' + line.repeat(Math.ceil(10_000_000 / line.length));
    await window.__ZENT__.invoke('write_file', { filename: 'big.txt', content });
    const plain = await window.__ZENT__.invoke('read_file', { filename: 'big.txt' });
    const record = await window.__ZENT__.invoke('read_file', { filename: 'big.txt', withIdentity: true });
    const again = await window.__ZENT__.invoke('read_file', { filename: 'big.txt' });
    return {
      plain: plain === content,
      record: record.content === content,
      keys: Object.keys(record),
      identity: typeof record.identity,
      again: again === content,
      length: plain.length,
    };
  });
  assert.deepEqual(big, { plain: true, record: true, keys: ['content', 'identity'], identity: 'string', again: true, length: big.length });
  assert.ok(big.length >= 10_000_000 / 2);
  assert.ok(readFileSync(join(work, 'big.txt')).subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'the BOM is on disk');
});

test('a reply text kept for the page answers only to its own unguessable address', async () => {
  const statuses = await app.exec(async () => {
    const status = (url) => fetch(url).then((r) => r.status, () => 'refused');
    return [await status('/.reply/'), await status('/.reply/00000000-0000-4000-8000-000000000000')];
  });
  assert.deepEqual(statuses, [404, 404]);
});

test('replies to overlapping calls each settle exactly once', async () => {
  await app.invoke('set_directory', { path: work });
  const r = await app.exec(async () => {
    const calls = [];
    for (let i = 0; i < 200; i++) {
      calls.push(window.__ZENT__.invoke(i % 2 ? 'get_menu_items' : 'nope').then(() => 'ok', () => 'err'));
    }
    const out = await Promise.all(calls);
    return { ok: out.filter((x) => x === 'ok').length, err: out.filter((x) => x === 'err').length };
  });
  assert.deepEqual(r, { ok: 100, err: 100 });
});

test('calls without the bridge script token are refused', async () => {
  const r = await app.exec(() =>
    window.webkit.messageHandlers.zent
      .postMessage({ t: 'guess', cmd: 'read_file', args: { filename: 'notes.txt' } })
      .then((reply) => ({ ok: reply.ok, text: reply.error })),
  );
  assert.equal(r.ok, false);
  assert.match(r.text, /own page/);
});
