// Compiled (not run) by types.test.mjs against the package's declarations.
import { decode, info, statusText, Flags, PcmCollector, Status, StreamDecoder } from '../src/index.js';
import type { DecodeResult, Frame, StreamInfo } from '../src/index.js';

export async function example(bytes: Uint8Array): Promise<number> {
  const r: DecodeResult = await decode(bytes, { flags: Flags.STRICT | Flags.DOWNMIX, onProgress: (f) => void f });
  const pcm: Int16Array = r.pcm;
  const d = await StreamDecoder.create({ rawSampleRate: 44100 });
  const frames: Frame[] = [...d.feed(bytes.buffer), ...d.end()];
  const c = new PcmCollector();
  c.add(frames);
  const failed = frames.filter((f) => f.status !== Status.OK).map((f) => statusText(f.status));
  const i: StreamInfo = await info(new DataView(bytes.buffer));
  const container: 'mp4' | 'mpeg-ts' | 'matroska' | 'elementary' | 'unknown' = i.container;
  d.close();
  return pcm.length + failed.length + c.samples + (container === 'mp4' ? i.duration : 0) + (d.error ? 1 : 0);
}
