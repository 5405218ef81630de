// Every key lands exactly: real key presses (xdotool) into the real app, the note checked
// byte for byte on disk after each row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, run, sleep, textOf, waitFor, waitForFile } from '../lib/app.mjs';

const ENTRY = String.raw`\n\n--- ?\d{1,2}:\d{2}[\s\u202f](AM|PM) {8}\n`;

// One app per starting note; its rows run in order, each checked on disk as a whole.
// Steps: "key:<xdotool keys, space-separated>", "type:<text>", "wait:<ms>",
// "find:<query>" (Ctrl+F, the query, and the reply listed), "click:<selector>" (a
// pointer click through the web view), "reopen:<text>" (quit, the note changed meanwhile
// to the text, start again).
const TABLE = [
  {
    note: 'top😀\n',
    rows: [
      ['Backspace over an emoji takes the whole character', ['key:ctrl+Home End BackSpace', 'type:c'], 'topc\n'],
      [
        'Enter after a pause at the end of each line adds one line feed',
        ['key:ctrl+End', ...['w1', 'w2', 'w3'].flatMap((w) => [`type:${w}`, 'wait:350', 'key:Return', 'wait:350'])],
        'topc\nw1\nw2\nw3\n',
      ],
      ['a word typed right after Enter', ['type:a', 'key:Return', 'type:bc', 'key:Return Return', 'type:word'], 'topc\nw1\nw2\nw3\na\nbc\n\nword'],
      [
        'Tab, Tab and a word typed at once: two runs of four spaces, in order',
        ['key:Return Tab Tab', 'type:abc', 'key:Tab', 'type:d'],
        'topc\nw1\nw2\nw3\na\nbc\n\nword\n        abc    d',
      ],
      [
        'undo after Tab takes back the four spaces only',
        ['wait:700', 'key:Tab', 'wait:700', 'key:ctrl+z', 'type:e'],
        'topc\nw1\nw2\nw3\na\nbc\n\nword\n        abc    de',
      ],
      [
        'Escape in the find box gives the keyboard back where the caret was: typing, Tab and undo work',
        ['wait:700', 'find:w2', 'key:Escape', 'type:y', 'key:Tab', 'wait:700', 'type:z', 'key:ctrl+z'],
        'topc\nw1\nw2\nw3\na\nbc\n\nword\n        abc    dey    ',
      ],
      ['Enter in the find box gives the keyboard back at the line found', ['find:w3', 'key:Return', 'type:>'], 'topc\nw1\nw2\n>w3\na\nbc\n\nword\n        abc    dey    '],
      ['a click on a listed line gives the keyboard back at that line', ['find:bc', 'click:.find-result-item', 'type:<'], 'topc\nw1\nw2\n>w3\na\n<bc\n\nword\n        abc    dey    '],
    ],
  },
  {
    note: 'one\r\ntwo\r\nthree\r\n',
    rows: [
      ['End on a CRLF line: typed text goes before the line end', ['key:ctrl+Home End', 'type:X'], 'oneX\r\ntwo\r\nthree\r\n'],
      [
        'Enter in a CRLF note types CRLF; Home and End on CRLF lines',
        ['key:ctrl+Home Down End Return', 'type:new', 'key:Home', 'type:>', 'key:End', 'type:<'],
        'oneX\r\ntwo\r\n>new<\r\nthree\r\n',
      ],
      [
        'Right, Backspace and Delete take a CRLF as one line end',
        ['key:ctrl+Home End Right', 'type:+', 'key:Home BackSpace', 'type:|', 'key:End Delete', 'type:!'],
        'oneX|+two!>new<\r\nthree\r\n',
      ],
    ],
  },
  {
    note: 'a\r\nb\r\nc\nd',
    rows: [
      ['a mixed note keeps each line end and adds its majority', ['key:ctrl+End Return', 'type:e', 'key:ctrl+Home End Return', 'type:f'], 'a\r\nf\r\nb\r\nc\nd\r\ne'],
    ],
  },
  {
    note: 'abcdef',
    rows: [
      [
        'a caret restored between the halves of an emoji: New Entry lands before it, whole',
        ['key:ctrl+Home Right Right Right', 'wait:700', 'reopen:ab😀cd', 'key:shift+ctrl+k', 'wait:400'],
        new RegExp(`^ab${ENTRY}😀cd$`, 'u'),
      ],
    ],
  },
];

async function start(home) {
  const app = await launch({ home });
  await app.waitForPlugins();
  await sleep(600); // the caret is restored and the first save's throttle has passed
  return app;
}

async function step(app, home, spec) {
  const at = spec.indexOf(':');
  const [kind, arg] = [spec.slice(0, at), spec.slice(at + 1)];
  switch (kind) {
    case 'key':
      await app.focus();
      await run('xdotool', ['key', '--clearmodifiers', ...arg.split(' ')]);
      return app;
    case 'type':
      await app.type(arg);
      return app;
    case 'wait':
      await sleep(Number(arg));
      return app;
    case 'find':
      await app.key('ctrl+f');
      await sleep(300); // the box opens 100 ms after the menu choice
      await app.type(arg);
      // Each keystroke searches: wait for the list of the whole query.
      await waitFor(
        () => app.exec((q) => {
          const marks = [...document.querySelectorAll('.find-result-item mark')];
          return marks.length > 0 && marks.every((m) => m.textContent.toLowerCase() === q);
        }, arg.toLowerCase()),
        { what: `the matches of ${arg}` },
      );
      return app;
    case 'click':
      await (await app.browser.$(arg)).click();
      return app;
    case 'reopen':
      await app.quit();
      writeFileSync(join(home.zent, 'notes.txt'), arg);
      return start(home);
  }
  throw new Error(`unknown step ${spec}`);
}

for (const { note, rows } of TABLE) {
  test(`from ${JSON.stringify(note)}`, async (t) => {
    const home = makeHome({ notes: note });
    const notes = join(home.zent, 'notes.txt');
    let app;
    try {
      app = await start(home);
      for (const [name, steps, after] of rows) {
        await t.test(name, async () => {
          for (const spec of steps) app = await step(app, home, spec);
          const matches = (text) => (after instanceof RegExp ? after.test(text) : text === after);
          await waitForFile(notes, matches, { what: JSON.stringify(String(after)), timeout: 5000 }).catch(() => {});
          const text = textOf(notes);
          if (after instanceof RegExp) assert.match(text, after);
          else assert.equal(text, after);
        });
      }
    } finally {
      await app?.quit();
      home.remove();
    }
  });
}
