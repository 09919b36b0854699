// Decode speed of the package under Node against the native library (the
// command-line decoder), ffmpeg, and in Chromium against the browser's own
// AAC decoder (decodeAudioData), on the same streams in the same run; and
// the modules' sizes. Timing is reported, never asserted.
//   node bench/bench.mjs [--runs N] [--seconds S]
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

import { decode, load } from '../src/index.js';
import { jsDir, nativeCli, scratchDir } from '../test/helpers.mjs';

const arg = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const runs = arg('--runs', 7);
const seconds = arg('--seconds', 300);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const dir = scratchDir();
const signal = `aevalsrc=exprs=0.3*sin(2*PI*(200+100*sin(t/7))*t)+0.15*(2*random(0)-1)*lt(mod(t\\,2)\\,1)|0.3*sin(2*PI*330*t)+0.2*exp(-30*mod(t\\,0.5))*sin(2*PI*3000*t):s=44100:d=${seconds}:c=stereo`;
const streams = [
  ['ADTS', 'bench.aac', ['-f', 'adts']],
  ['M4A', 'bench.m4a', ['-f', 'mp4']],
].map(([name, file, fmt]) => {
  const f = path.join(dir, file);
  const r = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', signal, '-c:a', 'aac',
    '-b:a', '128k', ...fmt, f]);
  if (r.status !== 0) throw new Error(String(r.stderr));
  return { name, file: f };
});

function wall(cmd, args) {
  const t0 = performance.now();
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = performance.now() - t0;
  if (r.status !== 0 && r.status !== 2) throw new Error(`${cmd} failed: ${r.stderr}`);
  return ms;
}

await load();
const rows = [];
for (const s of streams) {
  const bytes = readFileSync(s.file);
  const probe = await decode(bytes);
  const audio = probe.samples / probe.sampleRate;
  const t = { node: [], native: [], ffmpeg: [] };
  // In turn, so that a drift of the machine's speed touches all alike.
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await decode(bytes);
    t.node.push(performance.now() - t0);
    t.native.push(wall(nativeCli(), ['-q', '-f', 'raw', s.file, '-o', '/dev/null']));
    t.ffmpeg.push(wall('ffmpeg', ['-nostdin', '-loglevel', 'error', '-threads', '1', '-i', s.file, '-f', 'null', '-']));
  }
  rows.push({ stream: s.name, audio, bytes: bytes.length, t });
}

// Chromium: the package in a page against the browser's decodeAudioData.
let browserRows = null;
try {
  const { chromium } = await import('playwright-core');
  const http = await import('node:http');
  const which = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).stdout.toString().trim();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>bench</title>');
      return;
    }
    const file = url.pathname.startsWith('/stream/')
      ? path.join(dir, path.basename(url.pathname))
      : path.join(jsDir, path.normalize(url.pathname));
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const browser = await chromium.launch({ executablePath: which, chromiumSandbox: process.getuid?.() !== 0 });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  browserRows = [];
  for (const s of streams) {
    const res = await page.evaluate(
      async ({ name, runs }) => {
        const m = await import('/src/index.js');
        await m.load();
        const bytes = new Uint8Array(await (await fetch(`/stream/${name}`)).arrayBuffer());
        const ours = [];
        const theirs = [];
        let native = 'ok';
        const ctx = new OfflineAudioContext(2, 44100, 44100);
        for (let i = 0; i < runs; i++) {
          let t0 = performance.now();
          await m.decode(bytes);
          ours.push(performance.now() - t0);
          t0 = performance.now();
          try {
            await ctx.decodeAudioData(bytes.slice().buffer);
            theirs.push(performance.now() - t0);
          } catch (e) {
            native = String(e.message || e);
          }
        }
        return { ours, theirs, native };
      },
      { name: path.basename(s.file), runs: Math.min(runs, 5) },
    );
    browserRows.push({ stream: s.name, ...res });
  }
  await browser.close();
  server.close();
} catch (e) {
  browserRows = String(e.message || e);
}

const fmt = (ms, audio) => `${median(ms).toFixed(1)} ms (${(audio / (median(ms) / 1000)).toFixed(0)}x real time)`;
console.log(`load average before the browser part: ${loadavg().map((x) => x.toFixed(2)).join(' ')}; runs: ${runs}, median`);
for (const r of rows) {
  console.log(`\n${r.stream}, ${r.audio.toFixed(1)} s stereo 44.1 kHz 128 kbit/s (${r.bytes} bytes):`);
  console.log(`  Node ${process.versions.node}, wasm (in process)  ${fmt(r.t.node, r.audio)}`);
  console.log(`  native aacdec CLI (whole process)  ${fmt(r.t.native, r.audio)}`);
  console.log(`  ffmpeg -threads 1 (whole process)  ${fmt(r.t.ffmpeg, r.audio)}`);
  console.log(`  wasm / native: ${(median(r.t.node) / median(r.t.native)).toFixed(2)}  wasm / ffmpeg: ${(median(r.t.node) / median(r.t.ffmpeg)).toFixed(2)}`);
}
if (typeof browserRows === 'string') {
  console.log(`\nChromium: not measured (${browserRows})`);
} else {
  for (const b of browserRows) {
    const audio = rows.find((r) => r.stream === b.stream).audio;
    console.log(`\nChromium, ${b.stream}:`);
    console.log(`  aacdec wasm                 ${fmt(b.ours, audio)}`);
    if (b.theirs.length) {
      console.log(`  decodeAudioData (built in)  ${fmt(b.theirs, audio)} (includes resampling to the context's rate when they differ)`);
    } else {
      console.log(`  decodeAudioData: fails here (${b.native})`);
    }
  }
}
console.log('\nmodule sizes (bytes):');
for (const m of ['aacdec-core.wasm', 'aacdec.wasm', 'aacdec-wasm.js']) {
  const f = path.join(jsDir, 'dist', m);
  console.log(`  ${m.padEnd(18)} raw ${String(statSync(f).size).padStart(7)}  gzip -9 ${String(gzipSync(readFileSync(f), { level: 9 }).length).padStart(7)}`);
}
rmSync(dir, { recursive: true, force: true });
