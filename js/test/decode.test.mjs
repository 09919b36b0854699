// The package against the native decoder: the same PCM for every stream,
// whole or fed in pieces, and statuses rather than exceptions on damage.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Flags, StreamDecoder, decode, info, statusText } from '../src/index.js';
import { conformanceStreams, makeStreams, md5, nativeCli, nativeDecode, scratchDir } from './helpers.mjs';

let dir;
let streams;

before(() => {
  nativeCli();
  dir = scratchDir();
  streams = makeStreams(dir);
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A small deterministic generator for the piece sizes and the damage.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function concat(frames) {
  const n = frames.reduce((a, f) => a + f.pcm.length, 0);
  const out = new Int16Array(n);
  let at = 0;
  for (const f of frames) {
    out.set(f.pcm, at);
    at += f.pcm.length;
  }
  return out;
}

describe('bit-identity with the native decoder', () => {
  test('streams made by ffmpeg: ADTS, M4A (index last and first), LATM', async (t) => {
    for (const s of streams) {
      await t.test(s.name, async () => {
        const bytes = readFileSync(s.file);
        const r = await decode(bytes);
        assert.equal(r.error, null);
        assert.equal(r.failedFrames, 0);
        assert.ok(r.samples > 0);
        assert.equal(md5(r.pcm), md5(nativeDecode(s.file)));
      });
    }
  });

  const cache = process.env.AACDEC_CONFORMANCE_STREAMS;
  test('the conformance streams', { skip: cache ? false : 'AACDEC_CONFORMANCE_STREAMS is not set' }, async (t) => {
    const list = conformanceStreams(cache);
    assert.ok(list.length > 0, `no conformance streams in ${cache}`);
    for (const s of list) {
      await t.test(s.name, async () => {
        const r = await decode(readFileSync(s.file), { rawSampleRate: s.rawRate });
        assert.equal(md5(r.pcm), md5(nativeDecode(s.file, { rawRate: s.rawRate })));
      });
    }
  });

  test('strict decoding refuses MPEG-4 ADTS, as the native library does', async () => {
    const s = streams.find((x) => x.name.startsWith('adts-stereo'));
    const r = await decode(readFileSync(s.file), { flags: Flags.STRICT });
    assert.equal(r.samples, 0);
    assert.ok(r.stats.bytesSkipped > 0 || r.failedFrames > 0 || r.frames === 0);
  });
});

describe('streaming', () => {
  test('pieces of any size give the PCM of one whole feed, frames in order', async (t) => {
    for (const s of streams) {
      await t.test(s.name, async () => {
        const bytes = readFileSync(s.file);
        const whole = await decode(bytes);
        const d = await StreamDecoder.create();
        const frames = [];
        const next = rng(bytes.length);
        let at = 0;
        // Single bytes through the headers, then pieces of 1 byte to 5 KB.
        while (at < bytes.length) {
          const n = at < 3000 ? 1 : 1 + Math.floor(next() * 5000);
          frames.push(...d.feed(bytes.subarray(at, at + n)));
          at += n;
        }
        frames.push(...d.end());
        assert.equal(d.error, null);
        assert.equal(md5(concat(frames)), md5(whole.pcm));
        let timestamp = 0;
        // MP4: a frame wholly inside the encoder delay is not handed out.
        frames.forEach((f, i) => {
          assert.equal(f.index, frames[0].index + i);
          assert.equal(f.timestamp, timestamp);
          assert.equal(f.status, 0);
          assert.equal(f.channels, whole.channels);
          assert.equal(f.pcm.length, f.samples * f.channels);
          timestamp += f.samples;
        });
        const st = d.stats();
        assert.equal(st.bytesIn, bytes.length);
        assert.equal(st.samplesOut, whole.samples);
        d.close();
      });
    }
  });

  test('an ArrayBuffer, a DataView and a Buffer are taken as bytes alike', async () => {
    const bytes = readFileSync(streams[0].file);
    const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    const want = md5((await decode(bytes)).pcm);
    assert.equal(md5((await decode(ab)).pcm), want);
    assert.equal(md5((await decode(new DataView(ab))).pcm), want);
  });

  test('misuse is an exception: feed after end, calls after close, not bytes', async () => {
    const d = await StreamDecoder.create();
    d.end();
    assert.throws(() => d.feed(new Uint8Array(4)), /after end/);
    d.close();
    assert.throws(() => d.stats(), /closed/);
    await assert.rejects(decode('not bytes'), TypeError);
  });

  test('events come as records: the format is named', async () => {
    const d = await StreamDecoder.create();
    d.feed(readFileSync(streams[0].file));
    d.end();
    const events = d.takeEvents();
    const format = events.find((e) => e.kind === 'format');
    assert.ok(format, JSON.stringify(events));
    assert.match(format.text, /ADTS.*44100 Hz.*2 channels/);
    assert.deepEqual(d.takeEvents(), []);
    d.close();
  });
});

describe('damaged input', () => {
  test('damage inside frames: failed frames with statuses, timing kept, same as native', async () => {
    const s = streams.find((x) => x.name.startsWith('adts-stereo'));
    const bytes = Buffer.from(readFileSync(s.file));
    const intact = await decode(bytes);
    const next = rng(7);
    // Flip bytes in the middle of every 9th kilobyte.
    for (let at = 4000; at < bytes.length; at += 9000) {
      for (let k = 0; k < 24; k++) bytes[at + k] ^= 1 + Math.floor(next() * 255);
    }
    const file = path.join(dir, 'damaged.aac');
    writeFileSync(file, bytes);
    const r = await decode(bytes);
    assert.equal(r.error, null);
    assert.ok(r.failedFrames + r.stats.bytesSkipped > 0, 'the damage went unnoticed');
    assert.ok(Math.abs(r.samples - intact.samples) <= 4 * 1024, `${r.samples} vs ${intact.samples}`);
    for (const [status] of Object.entries(r.statuses)) assert.equal(typeof statusText(Number(status)), 'string');
    assert.equal(md5(r.pcm), md5(nativeDecode(file)));
  });

  test('no exception on hostile bytes: garbage, empty, truncated, mutated', async () => {
    const m4a = readFileSync(streams.find((x) => x.name.startsWith('m4a-stereo')).file);
    const adts = readFileSync(streams.find((x) => x.name.startsWith('adts-mono')).file);
    const next = rng(99);
    const garbage = new Uint8Array(200000).map(() => Math.floor(next() * 256));
    const cases = [
      ['empty', new Uint8Array(0)],
      ['one byte', new Uint8Array([0xff])],
      ['random bytes', garbage],
      ['zeros', new Uint8Array(100000)],
      ['syncwords only', new Uint8Array(50000).map((_, i) => (i % 2 ? 0xf1 : 0xff))],
      ['m4a cut in half', m4a.subarray(0, m4a.length >> 1)],
      ['m4a without its first 100 bytes', m4a.subarray(100)],
      ['adts cut inside a frame', adts.subarray(0, adts.length - 37)],
    ];
    for (let i = 0; i < 40; i++) {
      const b = Buffer.from(i % 2 ? m4a : adts);
      const hits = 1 + Math.floor(next() * 20);
      for (let k = 0; k < hits; k++) b[Math.floor(next() * b.length)] = Math.floor(next() * 256);
      cases.push([`mutation ${i}`, b]);
    }
    for (const [name, bytes] of cases) {
      const r = await decode(bytes);
      assert.ok(r.pcm instanceof Int16Array, name);
      if (r.channels) assert.equal(r.pcm.length % r.channels, 0, name);
      assert.ok(r.events.length <= 1000, name);
      if (r.frames === 0 && bytes.length > 0) {
        // Nothing decoded: said so in words somewhere.
        assert.ok(r.error || r.stats.bytesSkipped > 0 || r.events.length > 0, name);
      }
    }
  });

  test('a truncated last frame is reported as such', async () => {
    const adts = readFileSync(streams.find((x) => x.name.startsWith('adts-mono')).file);
    const d = await StreamDecoder.create();
    d.feed(adts.subarray(0, adts.length - 37));
    d.end();
    const events = d.takeEvents();
    assert.ok(events.some((e) => e.kind === 'truncated'), JSON.stringify(events.map((e) => e.kind)));
    d.close();
  });
});

describe('info', () => {
  test('what the headers say, as the native --info gives it', async (t) => {
    for (const s of streams) {
      await t.test(s.name, async () => {
        const got = await info(readFileSync(s.file));
        const r = JSON.parse(
          (await import('node:child_process')).execFileSync(nativeCli(), ['--info', '--json', s.file]).toString(),
        );
        assert.equal(got.sampleRate, r.sample_rate);
        assert.equal(got.channels, r.channels);
        assert.equal(got.channelConfig, r.channel_config);
        assert.equal(got.channelMask, r.channel_mask);
        assert.equal(got.objectType, r.object_type);
        assert.equal(got.frames, r.frames);
        assert.equal(got.bitrate, r.bitrate);
        assert.equal(got.priming, r.priming);
        assert.equal(got.padding, r.padding);
        assert.equal(got.fileBytes, r.file_bytes);
        assert.ok(Math.abs(got.duration - r.duration) < 1e-5, `${got.duration} vs ${r.duration}`);
        assert.equal(got.container, s.name.startsWith('m4a') ? 'mp4' : 'elementary');
      });
    }
  });

  test('bytes with no frame: rejected with a reason in words', async () => {
    await assert.rejects(info(new Uint8Array(5000)), (e) => e instanceof Error && e.message.length > 5);
    await assert.rejects(info(new Uint8Array(0)), Error);
  });
});
