// Exercises each capability of the shell; the shell's tests drive it through
// window.velmoraTest.
import { env } from '../../env.js';

const bridge = window.__VELMORA__;

// Listens for `count` events; resolves once listening, with `done`, the payloads.
async function listenFor(event, count, timeoutMs = 20000) {
  let finish, fail;
  const done = new Promise((resolve, reject) => { finish = resolve; fail = reject; });
  const payloads = [];
  const timer = setTimeout(() => fail(new Error('timed out waiting for ' + event)), timeoutMs);
  const unlisten = await bridge.listen(event, (e) => {
    payloads.push(e.payload);
    if (payloads.length === count) {
      clearTimeout(timer);
      unlisten().then(() => finish(payloads), fail);
    }
  });
  return { done };
}

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) };
  }
}

async function digest(text) {
  const bytes = new TextEncoder().encode(text);
  const hash = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function micBuffers(ms) {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, sampleRate: 48000 } });
  const context = new AudioContext({ sampleRate: 48000 });
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(2048, 1, 1);
  let buffers = 0;
  let nonSilent = 0;
  processor.onaudioprocess = (e) => {
    const samples = e.inputBuffer.getChannelData(0);
    buffers += 1;
    if (samples.some((s) => s !== 0)) nonSilent += 1;
  };
  source.connect(processor);
  processor.connect(context.destination);
  await new Promise((resolve) => setTimeout(resolve, ms));
  processor.disconnect();
  source.disconnect();
  stream.getTracks().forEach((t) => t.stop());
  await context.close();
  return { buffers, nonSilent, sampleRate: context.sampleRate };
}

function waitFor(element, event, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out waiting for ' + event)), timeoutMs);
    element.addEventListener(event, () => { clearTimeout(timer); resolve(); }, { once: true });
    element.addEventListener('error', () => {
      clearTimeout(timer);
      reject(new Error('media error ' + (element.error && element.error.code)));
    }, { once: true });
  });
}

async function playAsset(path, seekTo) {
  const audio = new Audio();
  audio.preload = 'auto';
  audio.src = bridge.convertFileSrc(path);
  await waitFor(audio, 'loadedmetadata');
  const duration = audio.duration;
  audio.currentTime = seekTo;
  await waitFor(audio, 'seeked');
  return { duration, currentTime: audio.currentTime };
}

async function fetchAsset(path) {
  const response = await fetch(bridge.convertFileSrc(path));
  return { status: response.status, type: response.headers.get('content-type'), size: (await response.arrayBuffer()).byteLength };
}

// Markup injected into the page must not run: the policy allows no inline script.
async function injectedMarkupRuns() {
  window.__injected = false;
  const holder = document.createElement('div');
  holder.innerHTML = '<img src="/missing.png" onerror="window.__injected = true">';
  document.body.appendChild(holder);
  const script = document.createElement('script');
  script.textContent = 'window.__injected = true;';
  document.body.appendChild(script);
  await new Promise((resolve) => setTimeout(resolve, 300));
  holder.remove();
  script.remove();
  return window.__injected;
}

window.velmoraTest = {
  env,
  invoke: (name, args) => outcome(bridge.invoke(name, args)),
  listenFor,
  digest,
  micBuffers,
  playAsset,
  fetchAsset,
  injectedMarkupRuns,
  channel: (name, args) => new Promise((resolve, reject) => {
    const messages = [];
    const channel = new bridge.Channel((m) => messages.push(m));
    bridge.invoke(name, { ...args, onProgress: channel }).then(() => resolve(messages), reject);
  }),
  isSecureContext: () => window.isSecureContext,
  storageSet: (key, value) => localStorage.setItem(key, value),
  storageGet: (key) => localStorage.getItem(key),
};

// Deep links are reported to the test that drives the page.
bridge.listen('deep-link://new-url', (e) => {
  bridge.invoke('test_report', { event: e.event, payload: e.payload }).catch(() => {});
});

document.getElementById('status').textContent = 'ready';
requestAnimationFrame(() => requestAnimationFrame(() => {
  bridge.invoke('test_first_paint', { at: performance.now() }).catch(() => {});
}));
