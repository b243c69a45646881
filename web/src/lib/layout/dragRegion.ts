// Marks an element as a window drag region: pressing on it (not on a control
// inside it) and moving drags the window; a double click maximises or restores it.

import { invoke } from '$lib/native/bridge';

const CONTROLS = 'button, a, input, textarea, select, [role="button"], [role="menuitem"], [contenteditable="true"]';

/** `selfOnly`: only presses on the element itself, not on what it holds (a frame around a screen). */
export function dragRegion(node: HTMLElement, options: { selfOnly?: boolean } = {}) {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as Element).closest(CONTROLS)) return;
    if (options.selfOnly && event.target !== node) return;
    if (event.detail === 2) {
      void invoke('plugin:window|internal_toggle_maximize').catch(() => undefined);
      return;
    }
    void invoke('plugin:window|start_dragging').catch(() => undefined);
  };
  node.addEventListener('mousedown', onMouseDown);
  return { destroy: () => node.removeEventListener('mousedown', onMouseDown) };
}
