import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { dragRegion, type DragRegionOptions } from './dragRegion';

const DRAG = 'plugin:window|start_dragging';
const MAXIMIZE = 'plugin:window|internal_toggle_maximize';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle(DRAG, () => null);
  bridge.handle(MAXIMIZE, () => null);
  document.body.innerHTML = `
    <header id="region">
      <span id="text">Velmora</span>
      <button id="button">x</button>
      <a id="link" href="#">y</a>
      <div role="menuitem"><span id="menuitem">z</span></div>
      <div contenteditable="true" id="editable"></div>
    </header>`;
});

afterEach(() => {
  bridge.uninstall();
  document.body.innerHTML = '';
});

function press(targetId: string, init: MouseEventInit, options?: DragRegionOptions): string[] {
  const region = document.getElementById('region')!;
  const action = dragRegion(region, options);
  document.getElementById(targetId)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }));
  action.destroy();
  return bridge.calls.map((call) => call.cmd);
}

describe('dragRegion', () => {
  it.each([
    ['a press on the region', 'region', { button: 0, detail: 1 }, undefined, [DRAG]],
    ['a press on text inside it', 'text', { button: 0, detail: 1 }, undefined, [DRAG]],
    ['a double click', 'region', { button: 0, detail: 2 }, undefined, [MAXIMIZE]],
    ['the right button', 'region', { button: 2, detail: 1 }, undefined, []],
    ['a press on a button', 'button', { button: 0, detail: 1 }, undefined, []],
    ['a press on a link', 'link', { button: 0, detail: 1 }, undefined, []],
    ['a press inside a menu item', 'menuitem', { button: 0, detail: 1 }, undefined, []],
    ['a press on editable text', 'editable', { button: 0, detail: 1 }, undefined, []],
    ['a frame pressed on itself', 'region', { button: 0, detail: 1 }, { selfOnly: true }, [DRAG]],
    ['a frame pressed on what it holds', 'text', { button: 0, detail: 1 }, { selfOnly: true }, []]
  ])('%s', (_, target, init, options, commands) => {
    expect(press(target, init, options)).toEqual(commands);
  });

  it('stops listening once destroyed', () => {
    const region = document.getElementById('region')!;
    dragRegion(region).destroy();
    region.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    expect(bridge.calls).toEqual([]);
  });
});
