// Marks an element as a window drag region: pressing on it (not on a control
// inside it) and moving drags the window; a double click maximises or restores it.
import { startDragging, toggleMaximize } from '$lib/native/window';

const CONTROLS = 'button, a, input, textarea, select, [role="button"], [role="menuitem"], [contenteditable="true"]';

export interface DragRegionOptions {
  /** Only presses on the element itself, not on what it holds (a frame around a screen). */
  selfOnly?: boolean;
}

function onControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(CONTROLS) !== null;
}

export function dragRegion(node: HTMLElement, options: DragRegionOptions = {}) {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || onControl(event.target)) return;
    if (options.selfOnly && event.target !== node) return;
    const act = event.detail === 2 ? toggleMaximize : startDragging;
    void act().catch(() => undefined);
  };
  node.addEventListener('mousedown', onMouseDown);
  return {
    update(next: DragRegionOptions = {}) {
      options = next;
    },
    destroy() {
      node.removeEventListener('mousedown', onMouseDown);
    }
  };
}
