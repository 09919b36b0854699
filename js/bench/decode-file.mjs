// Decodes a file with the package and prints samples per channel and the
// time the decode took (the module compiled before the clock starts):
//   node bench/decode-file.mjs FILE
import { readFileSync } from 'node:fs';
import { decode, load } from '../src/index.js';

await load();
const bytes = readFileSync(process.argv[2]);
const t0 = performance.now();
const r = await decode(bytes);
const ms = performance.now() - t0;
console.log(JSON.stringify({ samples: r.samples, channels: r.channels, sampleRate: r.sampleRate, ms }));
