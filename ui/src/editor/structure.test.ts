import { describe, expect, it } from 'vitest';
import { isOpenable, linksIn, taskIn } from './structure';

describe('links in a line', () => {
  it.each([
    ['see https://example.com/a?b=1.', ['https://example.com/a?b=1']],
    ['(http://x.org/wiki/Alien_(film)) and mailto:bob@example.com,', ['http://x.org/wiki/Alien_(film)', 'mailto:bob@example.com']],
    ['file:///etc/passwd javascript:alert(1) zent://x ftp://y', []],
    ['xhttps://glued.example', []],
    ['HTTPS://LOUD.EXAMPLE', ['HTTPS://LOUD.EXAMPLE']],
  ])('%j has %j', (line, urls) => {
    expect(linksIn(line).map((l) => l.url)).toEqual(urls);
  });

  it('only http, https and mailto may open', () => {
    expect(['https://a', 'http://a', 'mailto:a', 'file:///a', 'javascript:x', 'tel:1', 'zent://a'].map(isOpenable)).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
  });
});

describe('task boxes', () => {
  it.each([
    ['[ ] call Bob', { mark: 1, done: false }],
    ['- [x] done', { mark: 3, done: true }],
    ['    - [X] indented', { mark: 7, done: true }],
    ['\t[ ]', { mark: 2, done: false }],
    ['text [ ] later', null],
    ['- [-] other', null],
  ])('%j', (line, expected) => {
    expect(taskIn(line)).toEqual(expected);
  });
});
