// Content the page puts into an editor: markdown in which HTML is allowed
// (model output, stored notes), turned into HTML and cleaned down to what the
// editor's schema can hold, so no markup from a file or the model can run.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';

// Elements of the editor's schema: paragraphs, headings, lists, quotes, code,
// rules, breaks, and the marks bold, italic, underline, strike, code and link.
const ALLOWED_TAGS = [
  'p',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'ul',
  'ol',
  'li',
  'blockquote',
  'pre',
  'code',
  'hr',
  'br',
  'b',
  'strong',
  'em',
  'i',
  'u',
  's',
  'del',
  'strike',
  'a'
];
const ALLOWED_ATTR = ['href', 'target', 'rel', 'start', 'class'];
const ALLOWED_URI_REGEXP = /^(?:https?:|mailto:|tel:)/i;

const markdown = new Marked({ gfm: true, breaks: false, async: false });
// Bare addresses stay text.
markdown.use({ tokenizer: { url: () => undefined } });

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP,
    KEEP_CONTENT: true
  });
}

/** Markdown (HTML allowed) to clean HTML for the editor's insertContent. */
export function markdownToEditorHtml(text: string): string {
  const html = sanitizeHtml(markdown.parse(text) as string).trim();
  // A single paragraph goes in as inline content so the cursor's line is not split.
  const single = /^<p>([\s\S]*)<\/p>$/.exec(html);
  if (single && !single[1].includes('<p>') && !single[1].includes('</p>')) return single[1];
  return html;
}
