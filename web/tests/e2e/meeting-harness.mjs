// Shared set-up of the meeting, list and layout browser tests: the real native
// side (velmora_page_loopback) serving web/build, a private PulseAudio server
// for the system-audio side, synthetic speech and language models, and headless
// Chromium with a fake microphone playing an espeak-ng recording.
//
// The host, the privacy stand-in and the fixtures (tdt_models/, meeting/) come
// from the CMake build folder VELMORA_BUILD_DIR (relative to web/, default
// ../build/ci); the page from build-e2e (npm run build:e2e).

import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

export const TIMEOUT = 60_000;
const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = resolve(WEB, process.env.VELMORA_BUILD_DIR || '../build/ci');
const LOOPBACK = join(BUILD, 'tests/app/page_loopback/velmora_page_loopback');
const PRIVACY = join(BUILD, 'app/libvelmora_privacy.so');
const FIXTURES = join(BUILD, 'fixtures');
const PAGE = join(WEB, 'build-e2e');
export const WINDOW_HOST = join(BUILD, 'tests/app/meeting_window/velmora_meeting_window');
export const PAGE_FOLDER = PAGE;
const IDENTIFIER = 'app.velmora.desktop';

// What the scripted language model answers to every prompt, piece by piece.
const SUMMARY_PIECES = ['# Meeting summary\n\n', '- **Greeting** ', 'exchanged\n', '- Next steps agreed'];
export const SUMMARY = SUMMARY_PIECES.join('');

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
  return result.stdout;
}

/** A 16-bit 48 kHz mono WAV of espeak-ng speech, `before` and `after` seconds of silence around it. */
export function speechWav(path, text, voice, before, after) {
  const spoken = path + '.espeak.wav';
  run('espeak-ng', ['-v', voice, '-s', '150', '-w', spoken, text]);
  run('sox', [
    spoken,
    '-r',
    '48000',
    '-c',
    '1',
    '-b',
    '16',
    '-e',
    'signed-integer',
    path,
    'pad',
    String(before),
    String(after)
  ]);
  rmSync(spoken);
  return path;
}

/** Header facts and peak level of a WAV file (PCM 16-bit or IEEE float 32-bit); `samples: true` adds them. */
export function readWav(path, { samples = false } = {}) {
  const bytes = readFileSync(path);
  if (bytes.toString('ascii', 0, 4) !== 'RIFF' || bytes.toString('ascii', 8, 12) !== 'WAVE')
    throw new Error(`${path}: not RIFF/WAVE`);
  let offset = 12;
  let format = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    const body = offset + 8;
    if (id === 'fmt ') {
      format = {
        tag: bytes.readUInt16LE(body),
        channels: bytes.readUInt16LE(body + 2),
        rate: bytes.readUInt32LE(body + 4),
        bits: bytes.readUInt16LE(body + 14)
      };
      if (format.tag === 0xfffe) format.tag = bytes.readUInt16LE(body + 24); // extensible: the sub-format
    } else if (id === 'data') {
      const end = Math.min(body + size, bytes.length);
      const width = format.bits / 8;
      let peak = 0;
      const values = samples ? new Float32Array(Math.floor((end - body) / width)) : null;
      for (let at = body; at + width <= end; at += width) {
        const value = format.tag === 3 ? bytes.readFloatLE(at) : bytes.readInt16LE(at) / 32768;
        if (Math.abs(value) > peak) peak = Math.abs(value);
        if (values) values[(at - body) / width] = value;
      }
      const facts = { ...format, dataBytes: size, samples: size / width, seconds: size / width / format.rate, peak };
      return values ? { ...facts, values } : facts;
    }
    offset = body + size + (size % 2);
  }
  throw new Error(`${path}: no data chunk`);
}

/** A private PulseAudio server with a null sink "vsink" as the default sink. */
export async function startPulse(root) {
  const runtime = join(root, 'pulse');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const config = join(runtime, 'server.pa');
  writeFileSync(
    config,
    'load-module module-native-protocol-unix\nload-module module-null-sink sink_name=vsink rate=48000\nset-default-sink vsink\n' +
      // What the sink plays as a microphone too (capture devices leave monitors out).
      'load-module module-remap-source master=vsink.monitor source_name=vmic\nset-default-source vmic\n'
  );
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime, PULSE_RUNTIME_PATH: join(runtime, 'pulse') };
  const server = spawn(
    'pulseaudio',
    ['-n', '-F', config, '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no'],
    {
      env,
      stdio: 'ignore'
    }
  );
  const socket = join(runtime, 'pulse', 'native');
  const clientEnv = { ...process.env, PULSE_SERVER: `unix:${socket}` };
  for (let i = 0; i < 100; i++) {
    if (existsSync(socket) && spawnSync('pactl', ['info'], { env: clientEnv }).status === 0) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    env: clientEnv,
    play: (wav) => spawn('paplay', ['-d', 'vsink', wav], { env: clientEnv, stdio: 'ignore' }),
    /** Records what reaches the sink into a 16-bit WAV file, until the process is sent SIGINT. */
    record: (wav) =>
      spawn(
        'parec',
        ['-d', 'vsink.monitor', '--file-format=wav', '--format=s16le', '--rate=48000', '--channels=1', wav],
        {
          env: clientEnv,
          stdio: 'ignore'
        }
      ),
    stop: () => server.kill('SIGTERM')
  };
}

/** The local data and resource folders with the synthetic speech and language models in place. */
export function prepareMeetingData(root) {
  const dataHome = join(root, 'data');
  const ld = join(dataHome, IDENTIFIER);
  const resources = join(root, 'resources');
  mkdirSync(join(ld, 'models'), { recursive: true });
  mkdirSync(join(resources, 'assets'), { recursive: true });
  cpSync(join(FIXTURES, 'tdt_models', 'tdt_scripted'), join(ld, 'models', 'parakeet'), { recursive: true });
  copyFileSync(join(FIXTURES, 'meeting', 'passthrough_denoiser.onnx'), join(resources, 'assets', 'deepfilternet.onnx'));
  mkdirSync(join(ld, 'models', 'qwen'));
  writeFileSync(
    join(ld, 'models', 'qwen', 'config.json'),
    JSON.stringify({ engine: 'scripted', script: { pieces: SUMMARY_PIECES } })
  );
  return { dataHome, ld, resources };
}

/** The environment of a native host on these folders. */
export function hostEnvironment(root, dataHome, extra = {}) {
  return {
    ...process.env,
    ...extra,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    VELMORA_PRIVACY_FRAMEWORK: PRIVACY,
    VELMORA_PRIVACY_SCRIPT: '*=authorized'
  };
}

// Apps a failed test did not close: closed when the file's tests end, so no
// native host, browser or audio server outlives the run.
const running = new Set();
after(async () => {
  for (const app of [...running]) await app.close();
});

/**
 * The whole set-up, signed in, with the synthetic speech and language models
 * in place. `pulse`: a private PulseAudio server for the system-audio side;
 * without it, `noAudioServer` points the native side at a server that is not
 * there; `micWav`: the file Chromium's fake microphone plays; `microphone`
 * false: the browser has no microphone at all.
 */
export async function startApp({ pulse = false, noAudioServer = false, micWav = null, microphone = true } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-page2-'));
  const { dataHome, ld, resources } = prepareMeetingData(root);

  const audio = pulse ? await startPulse(root) : null;
  const audioEnv = audio ? audio.env : noAudioServer ? { PULSE_SERVER: `unix:${join(root, 'no-audio-server')}` } : {};
  const host = spawn(
    LOOPBACK,
    ['--page', PAGE, '--model-url', 'http://model-standin.invalid/models/*', '--resources', resources],
    {
      env: hostEnvironment(root, dataHome, audioEnv),
      stdio: ['pipe', 'pipe', 'pipe']
    }
  );
  const hostLog = [];
  createInterface({ input: host.stderr }).on('line', (line) => hostLog.push(line));
  const stdout = createInterface({ input: host.stdout });
  stdout.on('line', (line) => hostLog.push(line));
  const loginUrl = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error('the loopback host did not start')), TIMEOUT);
    stdout.on('line', (line) => {
      if (line.startsWith('LOOPBACK ')) {
        clearTimeout(timer);
        resolveUrl(line.slice(9));
      }
    });
    host.on('exit', (code) => reject(new Error(`the loopback host exited with ${code}: ${hostLog.join('\n')}`)));
  });

  const args = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream'
  ];
  if (microphone) args.push('--use-fake-device-for-media-stream');
  if (micWav) args.push(`--use-file-for-fake-audio-capture=${micWav}`);
  const browserEnv = { ...process.env };
  delete browserEnv.PULSE_SERVER;
  const context = await chromium.launchPersistentContext(join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: TIMEOUT,
    viewport: { width: 1280, height: 900 },
    env: browserEnv,
    args
  });
  await context.addInitScript(signedInSession());
  await context.addInitScript(TOAST_RECORDER);
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(TIMEOUT);
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.goto(loginUrl);
  await page.getByTestId('dashboard').waitFor();

  const app = {
    root,
    ld,
    page,
    audio,
    consoleLines,
    hostLog,
    file: (relative) => join(ld, relative),
    /** Hands URLs to the page as a later launch's deep links. */
    link: (...urls) => host.stdin.write(`LINK ${urls.join(' ')}\n`),
    /**
     * Waits for a console line that begins with `prefix`, among the lines from
     * index `from` on; answers its index.
     */
    async waitForLine(prefix, from = 0) {
      const found = () => consoleLines.findIndex((line, i) => i >= from && line.startsWith(prefix));
      await eventually(() => found() >= 0, { every: 20, what: `the console line "${prefix}"` });
      return found();
    },
    /** Writes a console line from the page and waits for it: every line the page wrote before has arrived. */
    async probe() {
      const from = consoleLines.length;
      await page.evaluate(() => console.log('console probe'));
      return app.waitForLine('console probe', from);
    },
    /** Runs a command or plug-in command through the page's bridge. */
    invoke: (cmd, args = {}) => page.evaluate(([c, a]) => window.__VELMORA__.invoke(c, a), [cmd, args]),
    async close() {
      if (!running.delete(app)) return;
      await context.close().catch(() => undefined);
      host.stdin.end();
      await new Promise((r) => {
        const timer = setTimeout(() => {
          host.kill('SIGKILL');
          r();
        }, 5000);
        host.on('exit', () => {
          clearTimeout(timer);
          r();
        });
        host.kill('SIGTERM');
      });
      audio?.stop();
      rmSync(root, { recursive: true, force: true });
    }
  };
  running.add(app);
  return app;
}

/** A stored sign-in session (far from expiry, so the sign-in client needs no network). */
export function storedSession() {
  const session = {
    access_token: 'test-access-token',
    token_type: 'bearer',
    expires_in: 86400,
    expires_at: Math.floor(Date.now() / 1000) + 86400,
    refresh_token: 'test-refresh-token',
    user: {
      id: '00000000-0000-4000-8000-000000000001',
      aud: 'authenticated',
      role: 'authenticated',
      email: 'ada@example.com',
      app_metadata: { provider: 'google' },
      user_metadata: { full_name: 'Ada Lovelace' },
      created_at: '2026-01-01T00:00:00Z'
    }
  };
  return JSON.stringify(session);
}

// The window host's ready probe: signs in by storing a session and starting the
// page again, until the signed-in list shows (it shows briefly before the
// start-up guard has looked at the session, so the greeting decides).
export const SIGNED_IN_READY = `
  if (location.pathname.startsWith('/auth') && !localStorage.getItem('velmoraAuth')) {
    localStorage.setItem('velmoraAuth', ${JSON.stringify(storedSession())});
    location.replace('/');
    return false;
  }
  return document.querySelector('[data-testid="greeting"]')?.textContent === 'Welcome back, Ada';
`;

// Every toast's text as it appears, in window.__velmoraToasts: a toast shows for
// 4 s, which a busy machine's polling can miss.
const TOAST_RECORDER = `
  window.__velmoraToasts = [];
  new MutationObserver(() => {
    for (const node of document.querySelectorAll('[data-sonner-toast]')) {
      const text = node.textContent ?? '';
      if (text && !window.__velmoraToasts.includes(text)) window.__velmoraToasts.push(text);
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
`;

/** Waits until a toast holding `text` has been shown since the page was loaded. */
export function toastShown(app, text) {
  return eventually(() => app.page.evaluate((t) => window.__velmoraToasts.some((shown) => shown.includes(t)), text), {
    what: `the toast "${text}"`
  });
}

function signedInSession() {
  return `if (!localStorage.getItem('velmoraAuth')) localStorage.setItem('velmoraAuth', ${JSON.stringify(storedSession())});`;
}

/** Local time as the database stores it. */
export function localDateTime(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** Adds a meeting row the way the page does, at a given creation time. */
export async function insertRow(app, title, date, jsonData = null) {
  const datetime = localDateTime(date);
  const slug = await app.page.evaluate(async (text) => {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }, datetime);
  const db = await app.invoke('plugin:sql|load', { db: 'sqlite:notes.db' });
  await app.invoke('plugin:sql|execute', {
    db,
    query: 'INSERT INTO transcriptions (title, datetime, category, slug, json_data) VALUES ($1, $2, $3, $4, $5)',
    values: [title, datetime, 'default', slug, jsonData]
  });
  return slug;
}

/** Polls `probe` until it answers a truthy value. */
/** Resolves once `child` has ended, also when it ended before the call. */
export function exited(child) {
  return new Promise((resolve) =>
    child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)
  );
}

export async function eventually(probe, { timeout = TIMEOUT, every = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}
