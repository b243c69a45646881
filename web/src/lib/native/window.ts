// Window commands used by the page's drag regions; they act on the calling window.
import { invoke } from './bridge';

export function startDragging(): Promise<void> {
  return invoke<void>('plugin:window|start_dragging');
}

export function toggleMaximize(): Promise<void> {
  return invoke<void>('plugin:window|internal_toggle_maximize');
}
