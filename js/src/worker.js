// A Web Worker that decodes files off the page's thread (a module worker:
// new Worker(new URL('aacdec/worker', import.meta.url), { type: 'module' })).
//
// Send { type: 'decode', bytes: ArrayBuffer, options?, analysis?: { width,
// height } }. The worker answers, in order:
//   { type: 'info', info } or { type: 'info', error }   what the headers say
//   { type: 'progress', fraction }                       while decoding
//   { type: 'done', result }   result as decode() gives it (pcm transferred),
//                              plus sha256 (hex, of the PCM's little-endian
//                              bytes) and, when analysis was asked for,
//                              waveform (Float32Array of min/max pairs per
//                              column) and spectrogram (Uint8Array, height
//                              rows of width columns, low frequencies last)
//   { type: 'error', message }                           the module failed
import { decode, info } from './index.js';

const FEED = 256 * 1024;

async function sha256Hex(bytes) {
  const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Min and max of the channels' mean over each of width columns.
function waveform(pcm, channels, width) {
  const samples = pcm.length / channels;
  const out = new Float32Array(2 * width);
  for (let x = 0; x < width; x++) {
    const a = Math.floor((x * samples) / width);
    const b = Math.max(a + 1, Math.floor(((x + 1) * samples) / width));
    let lo = 1;
    let hi = -1;
    for (let i = a; i < b && i < samples; i++) {
      let s = 0;
      for (let c = 0; c < channels; c++) s += pcm[i * channels + c];
      s /= channels * 32768;
      if (s < lo) lo = s;
      if (s > hi) hi = s;
    }
    out[2 * x] = lo > hi ? 0 : lo;
    out[2 * x + 1] = lo > hi ? 0 : hi;
  }
  return out;
}

// In-place radix-2 FFT of n = re.length points.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const ang = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(ang * k);
        const wi = Math.sin(ang * k);
        const ar = re[i + k + len / 2];
        const ai = im[i + k + len / 2];
        const tr = ar * wr - ai * wi;
        const ti = ar * wi + ai * wr;
        re[i + k + len / 2] = re[i + k] - tr;
        im[i + k + len / 2] = im[i + k] - ti;
        re[i + k] += tr;
        im[i + k] += ti;
      }
    }
  }
}

// Level in dB (-100 .. 0 mapped to 0 .. 255) of a 1024-point Hann-windowed
// spectrum at each of width columns, height bands from the top frequency down.
function spectrogram(pcm, channels, width, height) {
  const N = 1024;
  const samples = pcm.length / channels;
  const out = new Uint8Array(width * height);
  const re = new Float64Array(N);
  const im = new Float64Array(N);
  const win = new Float64Array(N);
  for (let i = 0; i < N; i++) win[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (N - 1));
  for (let x = 0; x < width; x++) {
    const start = Math.floor((x * Math.max(0, samples - N)) / Math.max(1, width - 1));
    for (let i = 0; i < N; i++) {
      let s = 0;
      const at = start + i;
      if (at < samples) for (let c = 0; c < channels; c++) s += pcm[at * channels + c];
      re[i] = (s / (channels * 32768)) * win[i];
      im[i] = 0;
    }
    fft(re, im);
    for (let y = 0; y < height; y++) {
      const k0 = Math.floor(((height - 1 - y) * (N / 2)) / height);
      const k1 = Math.max(k0 + 1, Math.floor(((height - y) * (N / 2)) / height));
      let p = 0;
      for (let k = k0; k < k1; k++) p = Math.max(p, re[k] * re[k] + im[k] * im[k]);
      const db = 10 * Math.log10(p / ((N / 4) * (N / 4)) + 1e-12);
      out[y * width + x] = Math.max(0, Math.min(255, Math.round(((db + 100) / 100) * 255)));
    }
  }
  return out;
}

async function run(msg) {
  const bytes = new Uint8Array(msg.bytes);
  try {
    postMessage({ type: 'info', info: await info(bytes, msg.options) });
  } catch (e) {
    postMessage({ type: 'info', error: e.message });
  }
  const result = await decode(bytes, {
    ...msg.options,
    chunkSize: FEED,
    onProgress: (fraction) => postMessage({ type: 'progress', fraction }),
  });
  result.events = result.events.slice(0, 50);
  result.sha256 = await sha256Hex(new Uint8Array(result.pcm.buffer));
  if (msg.analysis && result.channels) {
    result.waveform = waveform(result.pcm, result.channels, msg.analysis.width);
    result.spectrogram = spectrogram(result.pcm, result.channels, msg.analysis.width, msg.analysis.height);
  }
  postMessage({ type: 'done', result }, [result.pcm.buffer]);
}

self.onmessage = (e) => {
  if (!e.data || e.data.type !== 'decode') return;
  run(e.data).catch((err) => postMessage({ type: 'error', message: err.message || String(err) }));
};
