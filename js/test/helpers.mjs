// Shared by the tests: the native command-line decoder, streams made with
// ffmpeg, checksums.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const root = path.resolve(jsDir, '..');

/** The native command-line decoder: AACDEC_CLI, else the default build's. */
export function nativeCli() {
  const cli = process.env.AACDEC_CLI || path.join(root, 'build/tools/aacdec/aacdec');
  if (!existsSync(cli)) {
    throw new Error(`the native decoder ${cli} is missing: build it (cmake --build build) or set AACDEC_CLI`);
  }
  return cli;
}

/** PCM (raw 16-bit little-endian) of the native decoder; exit 0 or 2 (damage) are fine. */
export function nativeDecode(file, { rawRate } = {}) {
  const args = ['-q', '-f', 'raw'];
  if (rawRate) args.push('--raw', String(rawRate));
  args.push(file, '-o', '-');
  const r = spawnSync(nativeCli(), args, { maxBuffer: 1 << 30 });
  if (r.status !== 0 && r.status !== 2) {
    throw new Error(`native decode of ${file} failed (${r.status}): ${r.stderr}`);
  }
  return r.stdout;
}

export function md5(bytes) {
  const b = bytes instanceof Int16Array ? Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength) : bytes;
  return createHash('md5').update(b).digest('hex');
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function scratchDir() {
  const base = process.env.AACDEC_JS_SCRATCH || tmpdir();
  mkdirSync(base, { recursive: true });
  return mkdtempSync(path.join(base, 'aacdec-js-'));
}

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
  if (r.status !== 0) throw new Error(`ffmpeg ${args.join(' ')} failed: ${r.stderr}`);
}

// Each channel its own tone and timing, so a channel-order slip shows.
function source(channels, rate, seconds) {
  const exprs = [];
  for (let c = 0; c < channels; c++) {
    const f = (220 * (1 + 0.137 * c)).toFixed(2);
    const g = (0.061 * rate * (1 + 0.137 * c)).toFixed(2);
    exprs.push(`0.3*sin(2*PI*${f}*t)+0.2*exp(-40*mod(t+0.05*${c}\\,0.4))*sin(2*PI*${g}*t)`);
  }
  const layout = { 1: 'mono', 2: 'stereo', 6: '5.1', 8: '7.1' }[channels];
  return ['-f', 'lavfi', '-i', `aevalsrc=exprs=${exprs.join('|')}:s=${rate}:d=${seconds}:c=${layout}`];
}

/**
 * Streams encoded by ffmpeg's AAC encoder into dir: ADTS at several rates
 * and layouts, M4A with its index last (ffmpeg's default) and first, LATM.
 * Returns [{ name, file }].
 */
export function makeStreams(dir) {
  const list = [
    { name: 'adts-stereo-44100.aac', ch: 2, rate: 44100, kbps: 128, fmt: ['-f', 'adts'] },
    { name: 'adts-mono-22050.aac', ch: 1, rate: 22050, kbps: 40, fmt: ['-f', 'adts'] },
    { name: 'adts-5.1-48000.aac', ch: 6, rate: 48000, kbps: 320, fmt: ['-f', 'adts'] },
    { name: 'm4a-stereo-48000.m4a', ch: 2, rate: 48000, kbps: 160, fmt: ['-f', 'mp4'] },
    { name: 'm4a-faststart-32000.m4a', ch: 2, rate: 32000, kbps: 96, fmt: ['-movflags', '+faststart', '-f', 'mp4'] },
    { name: 'latm-stereo-44100.latm', ch: 2, rate: 44100, kbps: 128, fmt: ['-f', 'latm'] },
  ];
  return list.map((s) => {
    const file = path.join(dir, s.name);
    ffmpeg([...source(s.ch, s.rate, 2.5), '-c:a', 'aac', '-b:a', `${s.kbps}k`, ...s.fmt, file]);
    return { name: s.name, file };
  });
}

/** The conformance streams of a cache folder (tests/conformance), with the raw ones' rates. */
export function conformanceStreams(cache) {
  const out = [];
  for (const key of readdirSorted(cache).filter((f) => f.endsWith('.key'))) {
    const fields = readFileSync(path.join(cache, key), 'utf8').trim().split(/\s+/);
    const [, name, form, , , , rate] = fields;
    const file = path.join(cache, `${name}.in`);
    if (!existsSync(file)) continue;
    out.push({ name, file, rawRate: form === 'raw' ? Number(rate) : 0 });
  }
  return out;
}

function readdirSorted(dir) {
  return readdirSync(dir).sort();
}
