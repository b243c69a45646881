import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { createMeetingEditor, insertMarkdown } from './meetingEditor';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

function make(onChange?: (html: string) => void): Editor {
  const element = document.createElement('div');
  document.body.append(element);
  editor = createMeetingEditor({ element, onChange });
  return editor;
}

describe('meeting editor', () => {
  it('writes bold as <b> and keeps the other marks', () => {
    const e = make();
    insertMarkdown(e, '**bold** *it* <u>under</u> ~~gone~~ `code`');
    expect(e.getHTML()).toBe('<p><b>bold</b> <em>it</em> <u>under</u> <s>gone</s> <code>code</code></p>');
  });

  it('renders a model summary with headings and lists', () => {
    const e = make();
    insertMarkdown(e, '# Summary\n\n## Points\n\n- one\n- two\n\n1. first');
    expect(e.getHTML()).toBe(
      '<h1>Summary</h1><h2>Points</h2><ul><li><p>one</p></li><li><p>two</p></li></ul><ol><li><p>first</p></li></ol><p></p>'
    );
  });

  it('reads stored notes back unchanged, visit after visit', () => {
    const stored = '<p>Hello <b>team</b></p><blockquote><p>quote</p></blockquote><p></p>';
    let html = stored;
    for (let visit = 0; visit < 3; visit++) {
      const e = make();
      insertMarkdown(e, html);
      html = e.getHTML();
      e.destroy();
    }
    expect(html).toBe(stored);
  });

  it('drops markup the schema cannot hold', () => {
    const e = make();
    insertMarkdown(e, '<p>a<img src=x onerror="globalThis.hacked=1"></p><p>b</p>');
    expect(e.getHTML()).toBe('<p>a</p><p>b</p>');
    expect((globalThis as { hacked?: number }).hacked).toBeUndefined();
  });

  describe('keyboard focus', () => {
    const frames = async () => {
      for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    };
    afterEach(() => document.body.replaceChildren());

    it('is taken at the start of the document when nothing else holds it', async () => {
      const e = make();
      insertMarkdown(e, 'first\n\nsecond');
      await frames();
      expect(e.view.hasFocus()).toBe(true);
      expect(e.state.selection.from).toBe(1);
    });

    it('stays in a field the user focused while the editor was being created', async () => {
      const title = document.createElement('input');
      document.body.append(title);
      const e = make();
      title.focus();
      await frames();
      expect(document.activeElement).toBe(title);
      expect(e.view.hasFocus()).toBe(false);
    });

    it('passes from the first editor to the second, as each is created', async () => {
      const first = make();
      await frames();
      const second = createMeetingEditor({ element: document.body.appendChild(document.createElement('div')) });
      await frames();
      expect(second.view.hasFocus()).toBe(true);
      expect(first.view.hasFocus()).toBe(false);
      second.destroy();
    });
  });

  it('reports the HTML on every change', () => {
    const changed = vi.fn();
    const e = make(changed);
    e.commands.insertContent('x');
    expect(changed).toHaveBeenLastCalledWith('<p>x</p>');
  });
});
