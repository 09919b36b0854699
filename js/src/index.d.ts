// Types of the aacdec package (src/index.js).

export declare const Flags: Readonly<{
  /** The exact decoder: MPEG-4 ADTS and noise substitution off. */
  STRICT: 0x01;
  /** Channels in the stream's element order instead of WAV speaker order. */
  ELEMENT_ORDER: 0x02;
  /** Keep an MP4 track's encoder delay and padding. */
  NO_GAPLESS: 0x04;
  /** 3 to 8 channels mixed down to stereo. */
  DOWNMIX: 0x08;
}>;

/** Frame statuses: the core's (below 16) and the streaming library's own. */
export declare const Status: Readonly<{
  OK: 0;
  NO_CHANNELS: 1;
  RANGE: 2;
  CRC: 3;
  CODEBOOK: 4;
  PREDICTION: 6;
  COUPLING: 7;
  GAIN_CONTROL: 8;
  TNS_RANGE: 14;
  LAYOUT: 16;
  HEADER: 17;
  FRAMING: 18;
  SAMPLE: 19;
}>;

export interface DecoderOptions {
  /** Flags bits (default 0: speaker order, gapless, extensions on). */
  flags?: number;
  /** > 0: the input is bare raw data blocks at this sample rate. */
  rawSampleRate?: number;
  /** Raw blocks: channel configuration 1..7 for the speaker order; 0 guesses. */
  rawChannelConfig?: number;
}

export type Bytes = Uint8Array | ArrayBufferLike | ArrayBufferView;

export interface Frame {
  /** samples x channels interleaved 16-bit PCM (a copy of its own). */
  pcm: Int16Array;
  /** Per channel: 1024, fewer where gapless trimming cut the frame. */
  samples: number;
  channels: number;
  sampleRate: number;
  /** 0 decoded; otherwise a Status value (the frame holds silence or what could be decoded). */
  status: number;
  /** WAVE speaker mask of the channels; 0 when not known. */
  channelMask: number;
  /** Channel configuration 1..7 the order follows; 0 a program config element; -1 element order. */
  layout: number;
  /** Input offset of the frame (ADTS, LOAS), of the call (ADIF, raw) or of the MP4 sample. */
  byteOffset: number;
  /** Samples per channel handed out before this frame. */
  timestamp: number;
  /** Frame number in decoding order, 0-based. */
  index: number;
  /** The library restarted on a new rate or layout at this frame. */
  newSection: boolean;
}

export type EventKind =
  | 'format'
  | 'frame-failed'
  | 'skipped'
  | 'channels'
  | 'warning'
  | 'error'
  | 'truncated'
  | 'section'
  | 'tag'
  | 'unknown';

export interface DecoderEvent {
  kind: EventKind;
  /** frame-failed: the status; channels: the new count; section: the new rate. */
  status: number;
  offset: number;
  /** skipped: bytes passed over; section: the new channel count. */
  count: number;
  frame: number;
  /** For people. */
  text: string;
}

export type Container = 'unknown' | 'elementary' | 'mp4' | 'mpeg-ts' | 'matroska';
export type Format = 'detect' | 'adif' | 'adts-mpeg4' | 'adts' | 'loas' | 'raw' | 'unknown';

export interface Stats {
  framesDecoded: number;
  framesFailed: number;
  /** Frames failed with status s (1..15); [0]: other values (LAYOUT, HEADER among them). */
  failedByStatus: number[];
  bytesIn: number;
  bytesSkipped: number;
  skipRuns: number;
  lastSkipOffset: number;
  samplesOut: number;
  samplesTrimmed: number;
  eventsDropped: number;
  stalls: number;
  refusedStatus: number;
  sampleRate: number;
  channels: number;
  container: Container;
  format: Format;
  /** Seconds handed out. */
  duration: number;
}

export declare class StreamDecoder {
  static create(options?: DecoderOptions): Promise<StreamDecoder>;
  private constructor();
  /** Why decoding stopped, in words; null while it goes on. */
  readonly error: string | null;
  /** Events not kept because more than 1000 were waiting. */
  readonly eventsOmitted: number;
  /** Takes bytes in pieces of any size; returns the frames they complete. */
  feed(chunk: Bytes): Frame[];
  /** No more input: returns the last frames. */
  end(): Frame[];
  /** The events since the last call. */
  takeEvents(): DecoderEvent[];
  stats(): Stats;
  close(): void;
}

/**
 * Gathers frames into one buffer of one rate and layout, as decode() and the
 * command-line decoder do: failed frames before the first good one become
 * silence, other channel counts are converted, a new section at another
 * rate ends what is kept (rateChanged).
 */
export declare class PcmCollector {
  readonly channels: number;
  readonly channelMask: number;
  readonly sampleRate: number;
  readonly samples: number;
  readonly frames: number;
  readonly failedFrames: number;
  readonly statuses: Record<number, number>;
  readonly rateChanged: boolean;
  add(frames: Frame[]): void;
  pcm(): Int16Array;
}

export interface DecodeOptions extends DecoderOptions {
  /** Bytes fed per step (default 1 MiB); onProgress is called after each. */
  chunkSize?: number;
  onProgress?: (fraction: number) => void;
}

export interface DecodeResult {
  /** Interleaved 16-bit PCM, channels x samples. */
  pcm: Int16Array;
  /** Of the first frame; frames with another count are converted to it. */
  channels: number;
  /** Of the first frame; frames at another rate are left out (rateChanged). */
  sampleRate: number;
  /** Per channel. */
  samples: number;
  frames: number;
  failedFrames: number;
  /** Frames per status. */
  statuses: Record<number, number>;
  /** The first 1000 events. */
  events: DecoderEvent[];
  eventsOmitted: number;
  stats: Stats;
  /** Why decoding stopped early, or null. */
  error: string | null;
  rateChanged: boolean;
}

export interface StreamInfo {
  container: Container;
  format: Format;
  /** Audio object type: 2 AAC LC (1 Main, 3 SSR, 4 LTP; 5 and 29 HE-AAC). */
  objectType: number;
  sampleRate: number;
  channels: number;
  /** Stated channel configuration 1..7; 0 a program config element; -1 not stated. */
  channelConfig: number;
  channelMask: number;
  layout: number;
  frames: number;
  fileBytes: number;
  audioBytes: number;
  skippedBytes: number;
  /** Average bits per second. */
  bitrate: number;
  /** Frames and duration estimated from a stated bitrate (ADIF). */
  estimated: boolean;
  /** Seconds, after gapless trimming. */
  duration: number;
  priming: number;
  padding: number;
  truncated: boolean;
  syncLosses: number;
}

/** Compiles the module once (every other function does it itself). */
export declare function load(): Promise<WebAssembly.Module>;
/** Decodes a whole file or stream held in memory. */
export declare function decode(bytes: Bytes, options?: DecodeOptions): Promise<DecodeResult>;
/** What a file holds, from its headers; rejects with a reason in words when it holds no frame. */
export declare function info(bytes: Bytes, options?: DecoderOptions): Promise<StreamInfo>;
/** Words for a frame status. */
export declare function statusText(status: number): string;
/** The library's build text. */
export declare function version(): Promise<string>;

/** Thrown when the module calls exit or abort; the decoder it belonged to is closed. */
export declare class WasiExit extends Error {
  readonly code: number;
}
