import { describe, expect, it } from 'vitest';
import { markdownToEditorHtml } from './markdown';

describe('markdownToEditorHtml', () => {
  it.each([
    [
      'headings and a tight list',
      '# Summary\n\n- one\n- two',
      '<h1>Summary</h1>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>'
    ],
    ['emphasis in one line, inserted inline', 'a **b** _c_', 'a <strong>b</strong> <em>c</em>'],
    ['single line breaks kept as text', 'one\ntwo', 'one\ntwo'],
    ['a bare address left as text', 'see https://example.com now', 'see https://example.com now'],
    ['stored editor HTML', '<p>note <b>bold</b> <u>u</u></p><p>x</p>', '<p>note <b>bold</b> <u>u</u></p><p>x</p>']
  ])('%s', (_name, input, html) => {
    expect(markdownToEditorHtml(input)).toBe(html);
  });

  it.each([
    ['a script element', '<p>hi</p><script>alert(1)</script>', 'hi'],
    ['an event handler', '<p><b onclick="alert(1)">x</b></p><p>y</p>', '<p><b>x</b></p><p>y</p>'],
    ['an image with onerror', '<p>a<img src=x onerror="alert(1)"></p><p>b</p>', '<p>a</p><p>b</p>'],
    ['a javascript link', '[x](javascript:alert(1))', '<a>x</a>'],
    ['an iframe', '<iframe src="https://example.com"></iframe>text', 'text'],
    ['a style attribute', '<p style="color:red">x</p><p>y</p>', '<p>x</p><p>y</p>']
  ])('removes %s', (_name, input, html) => {
    expect(markdownToEditorHtml(input)).toBe(html);
  });

  it('keeps safe links', () => {
    expect(markdownToEditorHtml('[site](https://example.com)')).toBe('<a href="https://example.com">site</a>');
  });
});
