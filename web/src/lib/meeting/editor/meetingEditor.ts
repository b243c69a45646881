// The rich-text editor of the meeting screen (notes and summary alike):
// paragraphs, headings, lists, quotes, code, rules, breaks, bold (written as
// <b>), italic, underline, strike, inline code and links, with undo/redo and
// typographic replacements while typing.

import { Editor } from '@tiptap/core';
import Bold from '@tiptap/extension-bold';
import Link from '@tiptap/extension-link';
import Placeholder from '@tiptap/extension-placeholder';
import Typography from '@tiptap/extension-typography';
import Underline from '@tiptap/extension-underline';
import StarterKit from '@tiptap/starter-kit';
import { markdownToEditorHtml } from './markdown';

export const EDITOR_PLACEHOLDER = 'Add meeting notes here …';

const BoldAsB = Bold.extend({
  renderHTML({ HTMLAttributes }) {
    return ['b', HTMLAttributes, 0];
  }
});

export interface MeetingEditorOptions {
  element: HTMLElement;
  onChange?: (html: string) => void;
}

/**
 * Puts the keyboard focus at the start of the editor, a frame after its
 * creation, unless the user has meanwhile put it into another field (the
 * title, say): what they type then stays where they typed it.
 */
function takeFocusUnlessHeld(editor: Editor): void {
  requestAnimationFrame(() => {
    if (editor.isDestroyed) return;
    const held = document.activeElement;
    if (held && held !== document.body && !held.closest('.ProseMirror')) return;
    editor.commands.setTextSelection(0);
    editor.view.focus();
  });
}

export function createMeetingEditor({ element, onChange }: MeetingEditorOptions): Editor {
  return new Editor({
    element,
    autofocus: false,
    onCreate: ({ editor }) => takeFocusUnlessHeld(editor),
    extensions: [
      StarterKit.configure({ bold: false, underline: false, link: false }),
      BoldAsB,
      Underline,
      Link.configure({ openOnClick: false, autolink: false, linkOnPaste: false }),
      Typography,
      Placeholder.configure({ placeholder: EDITOR_PLACEHOLDER })
    ],
    onUpdate: ({ editor }) => onChange?.(editor.getHTML())
  });
}

/**
 * Inserts markdown (HTML allowed) at the cursor, cleaned to the editor's
 * schema. An empty editor takes it as its whole document, so stored notes
 * read back without gaining an empty paragraph at each visit.
 */
export function insertMarkdown(editor: Editor, text: string): void {
  if (!text) return;
  const html = markdownToEditorHtml(text);
  if (editor.isEmpty) editor.commands.setContent(html);
  else editor.commands.insertContent(html);
}
