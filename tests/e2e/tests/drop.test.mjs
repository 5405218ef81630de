// A real XDND drop from another GTK program reaches the page as host events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, sleep } from '../lib/app.mjs';

let app;
let home;
before(async () => {
  home = makeHome();
  app = await launch({ home });
});
after(async () => {
  await app?.quit();
  home?.remove();
});

test('dropping two files delivers both absolute paths in order', async () => {
  const dir = join(home.home, 'to drop');
  mkdirSync(dir);
  const files = [join(dir, 'b first.png'), join(dir, 'a-second é.txt')];
  for (const f of files) writeFileSync(f, 'x');
  await app.recordEvents(['drag-enter', 'drag-leave', 'drag-drop']);
  await app.dragFiles(files, { to: { x: 300, y: 300 } });
  const events = await app.waitForEvents((ev) => ev.some((e) => e.event === 'drag-drop'), { what: 'drag-drop' });
  const names = events.map((e) => e.event);
  assert.equal(names[0], 'drag-enter');
  assert.deepEqual(events[0].payload.paths, files);
  const drops = events.filter((e) => e.event === 'drag-drop');
  assert.equal(drops.length, 1);
  assert.deepEqual(drops[0].payload.paths, files);
  assert.equal(typeof drops[0].payload.position.x, 'number');
  assert.equal(names.includes('drag-leave'), false, 'a drop is not a leave');
});

test('carrying files over the window and out again reports enter then leave, and no drop', async () => {
  const file = join(home.home, 'passing.png');
  writeFileSync(file, 'x');
  await app.clearEvents();
  await app.dragFiles([file], { to: { x: 300, y: 300 }, leave: true });
  const events = await app.waitForEvents((ev) => ev.some((e) => e.event === 'drag-leave'), { what: 'drag-leave' });
  await sleep(300);
  const names = (await app.events()).map((e) => e.event);
  assert.deepEqual(names, ['drag-enter', 'drag-leave']);
  assert.deepEqual(events[0].payload.paths, [file]);
});
