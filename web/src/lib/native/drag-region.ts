// Svelte action for a window drag region: pressing and moving drags the
// window, a double click maximises or restores it. Presses on controls inside
// the region keep their own meaning.
import { startDragging, toggleMaximize } from './window';

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [contenteditable="true"]';

function onControl(event: MouseEvent): boolean {
  return event.target instanceof Element && event.target.closest(INTERACTIVE) !== null;
}

export function dragRegion(node: HTMLElement) {
  const down = (event: MouseEvent) => {
    if (event.button !== 0 || onControl(event)) return;
    if (event.detail === 2) void toggleMaximize().catch(() => undefined);
    else void startDragging().catch(() => undefined);
  };
  node.addEventListener('mousedown', down);
  return {
    destroy() {
      node.removeEventListener('mousedown', down);
    }
  };
}
