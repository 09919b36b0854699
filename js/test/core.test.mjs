// The core alone as WebAssembly (dist/aacdec-core.wasm): nothing imported,
// the six functions exported, and driven through its own call sequence it
// gives the native decoder's samples.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { jsDir, md5, nativeDecode, scratchDir } from './helpers.mjs';
import { spawnSync } from 'node:child_process';

const CTX_SIZE = 192; // aacdec_ctx with 32-bit pointers
const OFF = { sampleRate: 0, channels: 8, status: 12, frameReady: 24, libInfo: 28, format: 164, extensions: 168,
  extensionsCheck: 172, pcmOut: 176, input: 180, workMem: 184, workMemSize: 188 };
const WINDOW = 6176;
const EXT_MPEG4_ADTS = 1;
const EXT_PNS = 2;

let dir;
before(() => {
  dir = scratchDir();
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const wasm = () => readFileSync(path.join(jsDir, 'dist/aacdec-core.wasm'));

test('imports nothing and exports the six functions and its memory', () => {
  const m = new WebAssembly.Module(wasm());
  assert.deepEqual(WebAssembly.Module.imports(m), []);
  const names = WebAssembly.Module.exports(m).map((e) => e.name).sort();
  assert.deepEqual(names, ['__heap_base', 'aacdec_decode', 'aacdec_get_mem_size', 'aacdec_get_mode', 'aacdec_open',
    'aacdec_setup', 'memory', 'report_lib_info_aac_dec']);
});

// The host loop of the core's header: one block of working memory, the
// stream with a window of padding behind it, one decode call per block.
function coreDecode(bytes, { extensions = EXT_MPEG4_ADTS | EXT_PNS, memSize } = {}) {
  const { exports: x } = new WebAssembly.Instance(new WebAssembly.Module(wasm()), {});
  const mem = memSize ?? x.aacdec_get_mem_size();
  let top = (x.__heap_base.value + 15) & ~15;
  const alloc = (n) => {
    const p = top;
    top = (top + n + 15) & ~15;
    const need = top - x.memory.buffer.byteLength;
    if (need > 0) x.memory.grow(Math.ceil(need / 65536));
    return p;
  };
  const ctx = alloc(CTX_SIZE);
  const work = alloc(mem);
  const pcm = alloc(8 * 1024 * 2);
  const input = alloc(bytes.length + WINDOW);
  const u8 = new Uint8Array(x.memory.buffer);
  u8.fill(0, ctx, ctx + CTX_SIZE);
  u8.set(bytes, input);
  let v = new DataView(x.memory.buffer);
  v.setUint32(ctx + OFF.workMem, work, true);
  v.setUint32(ctx + OFF.workMemSize, mem, true);
  v.setUint32(ctx + OFF.extensions, extensions, true);
  v.setUint32(ctx + OFF.extensionsCheck, ~extensions >>> 0, true);
  x.aacdec_setup(ctx);
  const setupStatus = v.getInt32(ctx + OFF.status, true);
  if (setupStatus !== 0) return { setupStatus };
  x.aacdec_open(ctx);
  const out = [];
  const statuses = [];
  for (let pos = 0; pos < bytes.length; ) {
    v.setUint32(ctx + OFF.input, input + pos, true);
    v.setUint32(ctx + OFF.pcmOut, pcm, true);
    const n = x.aacdec_decode(ctx);
    assert.ok(n > 0, 'every call makes progress');
    pos += n;
    if (v.getInt32(ctx + OFF.frameReady, true) === 1) {
      const ch = v.getInt32(ctx + OFF.channels, true);
      out.push(new Int16Array(x.memory.buffer, pcm, ch * 1024).slice());
      statuses.push(v.getInt32(ctx + OFF.status, true));
    }
  }
  const text = new TextDecoder().decode(u8.subarray(ctx + OFF.libInfo + 8, ctx + OFF.libInfo + 8 + 64));
  const all = new Int16Array(out.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of out) {
    all.set(p, at);
    at += p.length;
  }
  return { setupStatus, pcm: all, statuses, text };
}

test('decodes ADTS to the native samples (mono and stereo, noise substitution on)', () => {
  for (const [layout, rate, extra] of [['stereo', 44100, []], ['mono', 16000, ['-aac_pns', '1']]]) {
    const file = path.join(dir, `core-${layout}.aac`);
    const r = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      `aevalsrc=exprs=0.3*sin(2*PI*330*t)+0.2*(2*random(0)-1):s=${rate}:d=2:c=${layout}`, '-c:a', 'aac',
      '-b:a', '64k', ...extra, '-f', 'adts', file]);
    assert.equal(r.status, 0, String(r.stderr));
    const got = coreDecode(readFileSync(file));
    assert.ok(got.statuses.every((s) => s === 0), `statuses ${got.statuses}`);
    assert.match(got.text, /^aacdec \d+\.\d+\.\d+ wasm32/);
    assert.equal(md5(got.pcm), md5(nativeDecode(file)), layout);
  }
});

test('refuses working memory below the minimum, and MPEG-4 ADTS without its extension', () => {
  assert.equal(coreDecode(new Uint8Array(10), { memSize: 1000 }).setupStatus, 256);
  const file = path.join(dir, 'core-stereo.aac');
  const got = coreDecode(readFileSync(file), { extensions: 0 });
  assert.equal(got.pcm.length, 0);
});
