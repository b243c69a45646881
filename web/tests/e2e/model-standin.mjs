// Stand-in for the model-download endpoint. Each archive is served by a
// behaviour the test picks: a good zip (optionally throttled, optionally
// without a size), a 500, a truncated body, a corrupt zip or a zip with "../" names.
// It listens on a port of the system's choosing; `endpoint` is its address.
import { createServer } from 'node:http';
import { makeZip } from './zip-writer.mjs';

export const archives = {
  'parakeet.zip': makeZip([
    { name: 'vocab.txt', data: 'a\nb\n' },
    { name: 'encoder.onnx', data: Buffer.alloc(64 * 1024, 7) }
  ]),
  'qwen.zip': makeZip([
    { name: 'config.json', data: '{"llm_model":"llm.mnn"}' },
    { name: 'weights/llm.mnn', data: Buffer.alloc(48 * 1024, 3) }
  ]),
  'slip.zip': makeZip([
    { name: '../escaped.txt', data: 'outside' },
    { name: 'inside.txt', data: 'inside' }
  ])
};

export function startModelStandin() {
  // name -> { kind: 'ok'|'500'|'head500'|'get500'|'truncated'|'corrupt'|'slip', throttleMs?, noLength? }
  const behaviour = new Map();
  const requests = [];

  function body(name, kind) {
    if (kind === 'corrupt') return Buffer.from('PK\x03\x04 this is not really a zip archive at all');
    if (kind === 'slip') return archives['slip.zip'];
    return archives[name];
  }

  const server = createServer((req, res) => {
    const name = decodeURIComponent(req.url.replace(/^\/models\//, ''));
    requests.push({ method: req.method, name });
    const rule = behaviour.get(name) ?? { kind: 'ok' };
    const bytes = body(name, rule.kind);
    if (!bytes) {
      res.writeHead(404).end();
      return;
    }
    const failHere = { 500: true, head500: req.method === 'HEAD', get500: req.method === 'GET' }[rule.kind];
    if (failHere) {
      res.writeHead(500, { 'Content-Type': 'text/plain' }).end('server error');
      return;
    }
    const headers = { 'Content-Type': 'application/zip' };
    if (!rule.noLength) headers['Content-Length'] = String(bytes.length);
    res.writeHead(200, headers);
    if (req.method === 'HEAD') return res.end();
    if (rule.kind === 'truncated') {
      res.write(bytes.subarray(0, bytes.length >> 1));
      setTimeout(() => res.destroy(), 50);
      return;
    }
    const chunk = 8 * 1024;
    let at = 0;
    // A throttled body waits before every chunk, the first too, so even a
    // one-chunk archive takes its time.
    const later = (step) => (rule.throttleMs ? setTimeout(step, rule.throttleMs) : step());
    const next = () => {
      if (at >= bytes.length) return res.end();
      res.write(bytes.subarray(at, at + chunk));
      at += chunk;
      later(next);
    };
    later(next);
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        endpoint: `http://127.0.0.1:${server.address().port}/models/`,
        requests,
        set: (name, rule) => behaviour.set(name, rule),
        reset: () => {
          behaviour.clear();
          requests.length = 0;
        },
        close: () => new Promise((done) => server.close(done))
      })
    );
  });
}
