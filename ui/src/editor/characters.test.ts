import { describe, expect, it } from 'vitest';
import { majorityLineBreak, toCharBoundary } from './characters';

// The rules as the editor applies them to keys, pastes and carets are checked in
// noteEditor.test.ts, over a mounted editor.
describe('whole characters and line ends', () => {
  it('moves offsets back to the start of the character they fall in', () => {
    const cases: [text: string, offset: number, boundary: number][] = [
      ['a😀b', 2, 1], // between the halves of the emoji
      ['a😀b', 3, 3],
      ['a😀b', 1, 1],
      ['one\r\ntwo', 4, 3], // between CR and LF
      ['one\r\ntwo', 5, 5],
      ['one\rtwo', 4, 4], // a CR alone is an ordinary character
      ['\r\n', 1, 0],
      ['😀', 1, 0],
      ['ab', -3, 0],
      ['ab', 9, 2],
      ['ab', Number.NaN, 0],
      ['', 0, 0],
    ];
    for (const [text, offset, boundary] of cases) expect([text, offset, toCharBoundary(text, offset)]).toEqual([text, offset, boundary]);
  });

  it('takes the line end most line ends use, LF on a tie', () => {
    expect(['', 'a', 'a\nb', 'a\r\nb', 'a\r\nb\r\nc\n', 'a\r\nb\n', '\r\r\n\n\n'].map((text) => majorityLineBreak(text))).toEqual([
      '\n', '\n', '\n', '\r\n', '\r\n', '\n', '\n',
    ]);
  });
});
