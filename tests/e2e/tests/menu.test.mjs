// The native menu: built from the UI's items, read back from the real GTK widgets, and
// chosen with real key presses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, sleep, waitFor } from '../lib/app.mjs';

const ITEMS = [
  { id: 'new_dated_page', title: 'New Dated Page', shortcut: 'CmdOrCtrl+K', submenu: 'Edit' },
  { id: 'insert_time', title: 'New Entry', shortcut: 'Shift+CmdOrCtrl+K', submenu: 'Edit' },
  { id: 'find', title: 'Find', shortcut: 'CmdOrCtrl+F', submenu: 'Edit' },
];

let app;
before(async () => {
  app = await launch();
  // The page installs its own menu once its plugins are up; a test's menu set before then
  // would be replaced by it.
  await waitFor(
    async () => (await app.invoke('shell:test.menu')).some((s) => s.entries.some((e) => e.id === 'new_dated_page')),
    { what: "the page's own menu", timeout: 15000 },
  );
});
after(async () => {
  await app?.quit();
});

test('the App and Edit submenus read as built from the three items', async () => {
  assert.equal(await app.invoke('set_menu_items', { menuItems: ITEMS }), null);
  // Twice: the second menu replaces the first whole.
  assert.equal(await app.invoke('set_menu_items', { menuItems: ITEMS }), null);
  const menu = await app.invoke('shell:test.menu');
  const simple = menu.map((s) => ({
    title: s.title,
    entries: s.entries.map((e) => (e.kind === 'separator' ? '---' : `${e.kind}|${e.label}|${e.id ?? ''}|${e.accelerator ?? ''}`)),
  }));
  assert.deepEqual(simple, [
    { title: 'App', entries: ['item|About|about|', 'item|Preferences…|preferences|<Primary>comma', '---', 'item|Quit|quit|<Primary>q'] },
    {
      title: 'Edit',
      entries: [
        'standard:Cut|Cut||<Primary>x',
        'standard:Copy|Copy||<Primary>c',
        'standard:Paste|Paste||<Primary>v',
        '---',
        'item|New Dated Page|new_dated_page|<Primary>k',
        'item|New Entry|insert_time|<Primary><Shift>k',
        'item|Find|find|<Primary>f',
      ],
    },
  ]);
  assert.ok(menu.every((s) => s.entries.every((e) => e.kind === 'separator' || e.sensitive)), 'all items enabled');
});

test('further groups get their own submenu; "edit" is not "Edit"', async () => {
  await app.invoke('set_menu_items', {
    menuItems: [
      { id: 'a', title: 'A', submenu: 'Tools' },
      { id: 'b', title: 'B' },
      { id: 'c', title: 'C', submenu: 'edit', shortcut: 'not a shortcut' },
      { id: 'd', title: 'D', submenu: 'Tools', shortcut: null },
    ],
  });
  const menu = await app.invoke('shell:test.menu');
  assert.deepEqual(menu.map((s) => s.title), ['App', 'Edit', 'Tools', 'edit']);
  assert.deepEqual(menu[1].entries.at(-1).id, 'b');
  assert.deepEqual(menu[2].entries.map((e) => e.id), ['a', 'd']);
  assert.equal(menu[3].entries[0].accelerator, undefined, 'an unparsable shortcut is dropped');
});

test('named keys become the GTK accelerators of the same keys', async () => {
  const cases = [
    ['CmdOrCtrl+Space', '<Primary>space'],
    ['CmdOrCtrl+Enter', '<Primary>Return'],
    ['Shift+CmdOrCtrl+Backspace', '<Primary><Shift>BackSpace'],
    ['CmdOrCtrl+PageUp', '<Primary>Page_Up'],
    ['CmdOrCtrl+PageDown', '<Primary>Page_Down'],
    ['CmdOrCtrl+Plus', '<Primary>plus'],
    ['CmdOrCtrl+Tab', '<Primary>Tab'],
    ['CmdOrCtrl+F5', '<Primary>F5'],
  ];
  await app.invoke('set_menu_items', {
    menuItems: cases.map(([shortcut], i) => ({ id: `k${i}`, title: shortcut, shortcut, submenu: 'Keys' })),
  });
  const keys = (await app.invoke('shell:test.menu')).find((s) => s.title === 'Keys');
  assert.deepEqual(keys.entries.map((e) => [e.label, e.accelerator]), cases);
});

test('real Ctrl+K, Shift+Ctrl+K and Ctrl+F each send exactly one menu event with the id', async () => {
  await app.invoke('set_menu_items', { menuItems: ITEMS });
  await app.recordEvents(['menu']);
  for (const [combo, id] of [
    ['ctrl+k', 'new_dated_page'],
    ['shift+ctrl+k', 'insert_time'],
    ['ctrl+f', 'find'],
  ]) {
    await app.clearEvents();
    await app.key(combo);
    const events = await app.waitForEvents((ev) => ev.length >= 1, { what: `menu event for ${combo}` });
    await sleep(300); // a second event would have arrived by now
    const after = await app.events();
    assert.deepEqual(after, [{ event: 'menu', payload: id }], combo);
    assert.equal(events.length, 1);
  }
});

test('accelerators fire wherever focus is, and every listener gets the event', async () => {
  await app.invoke('set_menu_items', { menuItems: ITEMS });
  await app.exec(async () => {
    window.__zentEvents = [];
    window.__second = [];
    await window.__ZENT__.listen('menu', (e) => window.__second.push(e.payload));
    document.activeElement?.blur?.();
  });
  await app.key('ctrl+k');
  await app.waitForEvents((ev) => ev.length === 1, { what: 'menu event with no focused element' });
  const second = await app.exec(() => window.__second);
  assert.deepEqual(second, ['new_dated_page']);
});

test('unlisten stops delivery', async () => {
  const n = await app.exec(async () => {
    const got = [];
    const stop = await window.__ZENT__.listen('menu', (e) => got.push(e));
    stop();
    window.__ZENT__._emit('menu', 'x');
    return got.length;
  });
  assert.equal(n, 0);
});

test('Cut, Copy and Paste from the menu act on the web view', async () => {
  await app.invoke('set_menu_items', { menuItems: ITEMS });
  await app.exec(() => {
    for (const id of ['clip-a', 'clip-b']) {
      const t = document.createElement('textarea');
      t.id = id;
      document.body.prepend(t);
    }
    const a = document.getElementById('clip-a');
    a.value = 'copied words';
    a.focus();
    a.select();
  });
  await app.key('ctrl+c');
  await app.exec(() => document.getElementById('clip-b').focus());
  await app.key('ctrl+v');
  await app.exec(() => document.getElementById('clip-a').focus() || document.getElementById('clip-a').select());
  await app.key('ctrl+x');
  const values = await app.exec(() => ['clip-a', 'clip-b'].map((id) => document.getElementById(id).value));
  assert.deepEqual(values, ['', 'copied words']);
});
