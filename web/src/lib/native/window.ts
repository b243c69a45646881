// Window commands used by the page's drag regions; they act on the calling window.
import { invoke } from './commands';

export function startDragging(): Promise<void> {
  return invoke('plugin:window|start_dragging');
}

export function toggleMaximize(): Promise<void> {
  return invoke('plugin:window|internal_toggle_maximize');
}
