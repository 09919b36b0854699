// aacdec for JavaScript: the fixed-point AAC decoder and its streaming
// library (ADTS, ADIF, LOAS/LATM, MP4/M4A) compiled to WebAssembly.
//
// The module is embedded in the package as base64 (dist/aacdec-wasm.js), so
// loading it needs no file access and no network fetch, in Node, pages and
// workers alike. It is compiled once, on first use; every decoder gets an
// instance of its own, so a fault in one stream cannot touch another.

import { wasmBase64 } from '../dist/aacdec-wasm.js';
import { Wasi, WasiExit } from './wasi.js';

export { WasiExit };

/** read() results of the streaming library. */
const NEED_INPUT = 0;
const FRAME = 1;
const END = 2;

export const Flags = Object.freeze({
  STRICT: 0x01, // the exact decoder: MPEG-4 ADTS and noise substitution off
  ELEMENT_ORDER: 0x02, // channels in element order instead of speaker order
  NO_GAPLESS: 0x04, // keep an MP4 track's encoder delay and padding
  DOWNMIX: 0x08, // 3 to 8 channels mixed down to stereo
});

/** Frame statuses the streaming library sets itself (the core's are below 16). */
export const Status = Object.freeze({
  OK: 0,
  NO_CHANNELS: 1,
  RANGE: 2,
  CRC: 3,
  CODEBOOK: 4,
  PREDICTION: 6,
  COUPLING: 7,
  GAIN_CONTROL: 8,
  TNS_RANGE: 14,
  LAYOUT: 16,
  HEADER: 17,
  FRAMING: 18,
  SAMPLE: 19,
});

const STATUS_TEXT = {
  0: 'decoded',
  1: 'no channel element, an unsupported stream type or more than 8 channels',
  2: 'a channel stream out of range',
  3: 'CRC mismatch',
  4: 'reserved or unsupported codebook',
  6: 'prediction (AAC Main) is not supported',
  7: 'coupling channel elements are not supported',
  8: 'gain control (AAC SSR) is not supported',
  14: 'a TNS filter out of range',
  16: 'the block does not match the configured channel layout',
  17: 'a damaged frame header',
  18: 'the frame does not end where its length says',
  19: 'an MP4 sample table entry out of bounds',
};

/** Words for a frame status. */
export function statusText(status) {
  return STATUS_TEXT[status] ?? `error ${status}`;
}

const EVENT_KINDS = [undefined, 'format', 'frame-failed', 'skipped', 'channels', 'warning', 'error',
  'truncated', 'section', 'tag'];
const CONTAINERS = ['unknown', 'elementary', 'mp4', 'mpeg-ts', 'matroska'];
const FORMATS = ['detect', 'adif', 'adts-mpeg4', 'adts', 'loas', 'raw'];

const IN_CHUNK = 65536;
const EVENTS_KEPT = 1000;

let compiled = null;

function base64Bytes(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** Compiles the module (once); every other function calls it itself. */
export function load() {
  if (!compiled) compiled = WebAssembly.compile(base64Bytes(wasmBase64));
  return compiled;
}

async function instantiate() {
  const module = await load();
  const wasi = new Wasi();
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.imports });
  wasi.memory = instance.exports.memory;
  instance.exports._initialize();
  return { exports: instance.exports, wasi };
}

// A 64-bit count as a Number (exact up to 2^53).
function u64(view, at) {
  return view.getUint32(at, true) + view.getUint32(at + 4, true) * 4294967296;
}

function cString(memory, ptr, max) {
  const b = new Uint8Array(memory.buffer, ptr, max);
  let n = b.indexOf(0);
  if (n < 0) n = max;
  return new TextDecoder().decode(b.subarray(0, n));
}

function writeConfig(view, ptr, options) {
  view.setUint32(ptr, (options.flags ?? 0) >>> 0, true);
  view.setInt32(ptr + 4, options.rawSampleRate ?? 0, true);
  view.setInt32(ptr + 8, options.rawChannelConfig ?? 0, true);
  view.setUint32(ptr + 12, 0, true); // events are queued
  view.setUint32(ptr + 16, 0, true);
  view.setInt32(ptr + 20, options.program ?? 0, true);
}

function readStats(view, p) {
  const failedByStatus = [];
  for (let i = 0; i < 16; i++) failedByStatus.push(u64(view, p + 16 + 8 * i));
  return {
    framesDecoded: u64(view, p),
    framesFailed: u64(view, p + 8),
    failedByStatus,
    bytesIn: u64(view, p + 144),
    bytesSkipped: u64(view, p + 152),
    skipRuns: u64(view, p + 160),
    lastSkipOffset: u64(view, p + 168),
    samplesOut: u64(view, p + 176),
    samplesTrimmed: u64(view, p + 184),
    eventsDropped: u64(view, p + 192),
    stalls: u64(view, p + 200),
    refusedStatus: view.getInt32(p + 208, true),
    sampleRate: view.getInt32(p + 212, true),
    channels: view.getInt32(p + 216, true),
    container: CONTAINERS[view.getInt32(p + 220, true)] ?? 'unknown',
    format: FORMATS[view.getInt32(p + 224, true)] ?? 'unknown',
    duration: view.getFloat64(p + 232, true),
  };
}

/**
 * A streaming decoder: feed() takes bytes in pieces of any size and returns
 * the frames they complete; end() says no more input comes and returns the
 * rest. Frames carry their status: a damaged frame comes out as a frame with
 * a non-zero status (silence or what could be decoded), not as an exception.
 * Exceptions are kept for misuse (feeding after end or close) and for the
 * module itself failing.
 */
export class StreamDecoder {
  /** @param {{flags?: number, rawSampleRate?: number, rawChannelConfig?: number}} options */
  static async create(options = {}) {
    const d = new StreamDecoder(await instantiate(), options);
    return d;
  }

  constructor(inst, options) {
    if (!inst || !inst.exports) throw new TypeError('use StreamDecoder.create()');
    this._x = inst.exports;
    this._wasi = inst.wasi;
    const x = this._x;
    // One block for the records the library fills: config, frame, event, stats.
    this._rec = x.malloc(24 + 56 + 192 + 256 + 16);
    this._cfg = this._rec;
    this._frame = (this._rec + 24 + 7) & ~7;
    this._event = this._frame + 56;
    this._stats = this._event + 192;
    this._in = x.malloc(IN_CHUNK);
    if (!this._rec || !this._in) throw new Error('the decoder module is out of memory');
    writeConfig(this._view(), this._cfg, options);
    this._s = x.aacdec_stream_open(this._cfg);
    if (!this._s) throw new Error('the decoder module is out of memory');
    this._ended = false;
    this._closed = false;
    this.error = null; // why decoding stopped, in words; null while it goes on
    this._events = [];
    this.eventsOmitted = 0;
  }

  _view() {
    return new DataView(this._x.memory.buffer);
  }

  _guard(fn) {
    try {
      return fn();
    } catch (e) {
      // A trap or exit inside the module: this instance is done for.
      this._closed = true;
      this.error = `the decoder module failed: ${e.message}`;
      throw e;
    }
  }

  _drainEvents() {
    const x = this._x;
    this._sectionFrame = -1;
    while (x.aacdec_stream_poll_event(this._s, this._event)) {
      const v = this._view();
      const p = this._event;
      const event = {
        kind: EVENT_KINDS[v.getInt32(p, true)] ?? 'unknown',
        status: v.getInt32(p + 4, true),
        offset: u64(v, p + 8),
        count: u64(v, p + 16),
        frame: u64(v, p + 24),
        text: cString(x.memory, p + 32, 160),
      };
      if (event.kind === 'section') this._sectionFrame = event.frame;
      if (this._events.length < EVENTS_KEPT) this._events.push(event);
      else this.eventsOmitted++;
    }
  }

  _readFrames(out) {
    const x = this._x;
    for (;;) {
      const r = x.aacdec_stream_read(this._s, this._frame);
      this._drainEvents();
      if (r === FRAME) {
        const v = this._view();
        const p = this._frame;
        const samples = v.getUint32(p + 4, true);
        const channels = v.getInt32(p + 8, true);
        const pcmPtr = v.getUint32(p, true);
        const pcm = new Int16Array(samples * channels);
        pcm.set(new Int16Array(x.memory.buffer, pcmPtr, samples * channels));
        out.push({
          pcm,
          samples,
          channels,
          sampleRate: v.getInt32(p + 12, true),
          status: v.getInt32(p + 16, true),
          channelMask: v.getUint32(p + 20, true),
          layout: v.getInt32(p + 24, true),
          byteOffset: u64(v, p + 32),
          timestamp: u64(v, p + 40),
          index: u64(v, p + 48),
          // The library restarted on a new rate or layout at this frame.
          newSection: this._sectionFrame === u64(v, p + 48),
        });
        continue;
      }
      if (r === NEED_INPUT) return false;
      if (r === END) return true;
      this.error = cString(x.memory, x.aacdec_stream_error(this._s), 512) || 'decoding stopped';
      return true;
    }
  }

  _check() {
    if (this._closed) throw new Error('the decoder is closed');
  }

  /**
   * Takes the bytes of chunk (Uint8Array, ArrayBuffer or a typed array) and
   * returns the frames decoded so far. After an error (see .error) the
   * input is ignored and no frame comes.
   */
  feed(chunk) {
    this._check();
    if (this._ended) throw new Error('feed() after end()');
    const bytes = toBytes(chunk);
    const frames = [];
    if (this.error) return frames;
    return this._guard(() => {
      const x = this._x;
      let at = 0;
      while (at < bytes.length && !this.error) {
        const n = Math.min(IN_CHUNK, bytes.length - at);
        new Uint8Array(x.memory.buffer, this._in, n).set(bytes.subarray(at, at + n));
        let done = 0;
        let refused = 0;
        while (done < n && !this.error) {
          const took = x.aacdec_stream_feed(this._s, this._in + done, n - done);
          done += took;
          refused = took === 0 ? refused + 1 : 0;
          if (refused > 1) {
            // Nothing taken even after its frames were read: never spin.
            this.error = cString(x.memory, x.aacdec_stream_error(this._s), 512) || 'the decoder takes no more input';
            break;
          }
          if (took === 0 || done < n) {
            if (this._readFrames(frames)) break;
          }
        }
        at += n;
      }
      if (!this.error) this._readFrames(frames);
      return frames;
    });
  }

  /** No more input: returns the last frames. */
  end() {
    this._check();
    if (this._ended) return [];
    this._ended = true;
    return this._guard(() => {
      const frames = [];
      this._x.aacdec_stream_end(this._s);
      this._readFrames(frames);
      return frames;
    });
  }

  /** The events since the last call: format, skipped, frame-failed, ... */
  takeEvents() {
    const e = this._events;
    this._events = [];
    return e;
  }

  /** Counts so far: frames, failures by status, bytes passed over, ... */
  stats() {
    this._check();
    this._x.aacdec_stream_get_stats(this._s, this._stats);
    return readStats(this._view(), this._stats);
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    try {
      this._x.aacdec_stream_close(this._s);
    } catch {
      // the instance is dropped either way
    }
  }
}

function toBytes(chunk) {
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (typeof SharedArrayBuffer !== 'undefined' && chunk instanceof SharedArrayBuffer) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk)) return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  throw new TypeError('expected a Uint8Array, an ArrayBuffer or a typed array');
}

// The c-th speaker of a WAVE mask.
function nthSpeaker(mask, c) {
  for (let k = 0, seen = 0; k < 18; k++) if (mask & (1 << k) && seen++ === c) return 1 << k;
  return 0;
}

function popcount(x) {
  let n = 0;
  for (; x; x &= x - 1) n++;
  return n;
}

// Samples of one layout in another (a frame whose channel count differs
// from the first good frame's): mono to stereo repeated, to mono the mean of
// the first two, otherwise speaker by speaker (by position when a mask is
// not known); missing speakers are silent.
function convertChannels(pcm, from, fromMask, to, toMask, samples) {
  const out = new Int16Array(samples * to);
  const src = [];
  for (let c = 0; c < to; c++) {
    let k = -1;
    if (fromMask && toMask) {
      const bit = nthSpeaker(toMask, c);
      if (fromMask & bit) k = popcount(fromMask & (bit - 1));
    } else if (c < from) {
      k = c;
    }
    src.push(k >= 0 && k < from ? k : -1);
  }
  for (let i = 0; i < samples; i++) {
    const a = i * from;
    const b = i * to;
    if (to === 1) out[b] = from === 1 ? pcm[a] : (pcm[a] + pcm[a + 1]) >> 1;
    else if (from === 1 && to === 2) out[b] = out[b + 1] = pcm[a];
    else for (let c = 0; c < to; c++) out[b + c] = src[c] >= 0 ? pcm[a + src[c]] : 0;
  }
  return out;
}

/**
 * Gathers the frames of a stream into one PCM buffer of one rate and layout,
 * the way the command-line decoder writes a file: failed frames before the
 * first good one become silence in its layout; a frame of another channel
 * count is converted to the first good frame's; after a new section at
 * another sample rate the frames are counted but not kept (rateChanged).
 */
export class PcmCollector {
  constructor() {
    this.parts = [];
    this.length = 0;
    this.channels = 0;
    this.channelMask = 0;
    this.sampleRate = 0;
    this.frames = 0;
    this.failedFrames = 0;
    this.statuses = {};
    this.rateChanged = false;
    this._pending = 0;
  }

  add(frames) {
    for (const f of frames) {
      this.frames++;
      this.statuses[f.status] = (this.statuses[f.status] ?? 0) + 1;
      const ok = f.status === 0;
      if (!ok) this.failedFrames++;
      if (!this.channels) {
        if (!ok) {
          this._pending += f.samples;
          continue;
        }
        this.channels = f.channels;
        this.channelMask = f.channelMask;
        this.sampleRate = f.sampleRate;
        if (this._pending) this._push(new Int16Array(this._pending * this.channels));
      }
      if (f.newSection && f.sampleRate !== this.sampleRate) this.rateChanged = true;
      if (this.rateChanged) continue;
      if (f.channels === this.channels) this._push(f.pcm);
      else this._push(convertChannels(f.pcm, f.channels, f.channelMask, this.channels, this.channelMask, f.samples));
    }
  }

  _push(pcm) {
    this.parts.push(pcm);
    this.length += pcm.length;
  }

  /** The samples so far, interleaved. */
  pcm() {
    const out = new Int16Array(this.length);
    let at = 0;
    for (const p of this.parts) {
      out.set(p, at);
      at += p.length;
    }
    this.parts = [out];
    return out;
  }

  get samples() {
    return this.channels ? this.length / this.channels : 0;
  }
}

/**
 * Decodes a whole file or stream held in memory.
 * @returns {Promise<object>} pcm (Int16Array, interleaved), channels,
 *   sampleRate, samples (per channel), frames, failedFrames, statuses
 *   (count per frame status), events, stats, error (null, or why decoding
 *   stopped early), rateChanged (frames at another sample rate were left out).
 */
export async function decode(input, options = {}) {
  const bytes = toBytes(input);
  const d = await StreamDecoder.create(options);
  const c = new PcmCollector();
  try {
    const step = options.chunkSize ?? 1 << 20;
    for (let at = 0; at < bytes.length; at += step) {
      c.add(d.feed(bytes.subarray(at, at + step)));
      if (options.onProgress) options.onProgress(Math.min(1, (at + step) / bytes.length));
      if (d.error) break;
    }
    c.add(d.end());
    return {
      pcm: c.pcm(),
      channels: c.channels,
      sampleRate: c.sampleRate,
      samples: c.samples,
      frames: c.frames,
      failedFrames: c.failedFrames,
      statuses: c.statuses,
      events: d.takeEvents(),
      eventsOmitted: d.eventsOmitted,
      stats: d.stats(),
      error: d.error,
      rateChanged: c.rateChanged,
    };
  } finally {
    d.close();
  }
}

/**
 * What a file holds, from its headers and sample tables (ADTS and LOAS
 * frame headers walked, an MP4 file's tables read, the first frame decoded
 * for the layout): container, format, objectType, sampleRate, channels,
 * channelConfig, channelMask, frames, duration, bitrate, ... Throws an Error
 * whose message says why when the bytes hold no frame.
 */
export async function info(input, options = {}) {
  const bytes = toBytes(input);
  const { exports: x, wasi } = await instantiate();
  wasi.file = bytes;
  const cfg = x.malloc(24 + 120 + 256 + 8);
  const inf = (cfg + 24 + 7) & ~7;
  const err = inf + 120;
  const path = err + 256;
  const v = new DataView(x.memory.buffer);
  writeConfig(v, cfg, options);
  new Uint8Array(x.memory.buffer).set([0x2f, 0x69, 0x6e, 0], path); // "/in"
  const ok = x.aacdec_stream_probe_file(path, cfg, inf, err, 256);
  if (!ok) throw new Error(cString(x.memory, err, 256) || 'no AAC frame found');
  const w = new DataView(x.memory.buffer);
  const p = inf;
  return {
    container: CONTAINERS[w.getInt32(p, true)] ?? 'unknown',
    format: FORMATS[w.getInt32(p + 4, true)] ?? 'unknown',
    objectType: w.getInt32(p + 8, true),
    sampleRate: w.getInt32(p + 12, true),
    channels: w.getInt32(p + 16, true),
    channelConfig: w.getInt32(p + 20, true),
    channelMask: w.getUint32(p + 24, true),
    layout: w.getInt32(p + 28, true),
    frames: u64(w, p + 32),
    fileBytes: u64(w, p + 40),
    audioBytes: u64(w, p + 48),
    skippedBytes: u64(w, p + 56),
    bitrate: w.getUint32(p + 64, true),
    estimated: w.getInt32(p + 68, true) === 1,
    duration: w.getFloat64(p + 72, true),
    priming: u64(w, p + 80),
    padding: u64(w, p + 88),
    truncated: w.getInt32(p + 96, true) === 1,
    syncLosses: w.getInt32(p + 100, true),
  };
}

/** The library's build text ("aacdec 1.0.0 wasm32 ..."). */
export async function version() {
  const { exports: x } = await instantiate();
  const p = x.malloc(136);
  x.report_lib_info_aac_dec(p);
  return cString(x.memory, p + 8, 124).replace(/\.+$/, '');
}
