// The demo page in headless Chromium (Debian's, driven by playwright-core):
// served from a local server this test starts, given a file, it must show
// the native decoder's sample count and PCM checksum; a file that holds no
// AAC must give an error in words. A screenshot of the decoded page is kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { jsDir, makeStreams, nativeDecode, scratchDir, sha256 } from './helpers.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // next name
    }
  }
  throw new Error('no Chromium on PATH (apt-get install chromium, or set CHROMIUM)');
}

// Files under js/ only; anything else is 404.
function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const file = path.normalize(path.join(jsDir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(jsDir + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let dir;
let server;
let browser;
let page;
let streams;
const pageErrors = [];

before(async () => {
  dir = scratchDir();
  streams = makeStreams(dir);
  server = await serve();
  // The sandbox is left on except for root, where Chromium refuses to start with it.
  browser = await chromium.launch({ executablePath: chromiumPath(), chromiumSandbox: process.getuid?.() !== 0 });
  page = await browser.newPage({ viewport: { width: 1040, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/demo/index.html`);
});

after(async () => {
  await browser?.close();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The file through the picker, or dropped on the page's drop zone.
async function give(file, { drop = false } = {}) {
  await page.evaluate(() => delete document.body.dataset.state);
  if (drop) {
    const bytes = [...readFileSync(file)];
    const name = path.basename(file);
    const transfer = await page.evaluateHandle(
      ({ bytes, name }) => {
        const t = new DataTransfer();
        t.items.add(new File([new Uint8Array(bytes)], name));
        return t;
      },
      { bytes, name },
    );
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
  } else {
    await page.setInputFiles('#file', file);
  }
  await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), null, { timeout: 60000 });
  return page.evaluate(() => document.body.dataset.state);
}

test('an M4A file: the native sample count and checksum, drawn, playable', async () => {
  const m4a = streams.find((s) => s.name.startsWith('m4a-stereo'));
  const native = nativeDecode(m4a.file);
  assert.equal(await give(m4a.file), 'done', await page.textContent('#error'));
  assert.equal(Number(await page.textContent('#samples')), native.length / 4);
  assert.equal(await page.textContent('#sha256'), sha256(native));
  assert.equal(await page.isEnabled('#play'), true);
  assert.equal(await page.isHidden('#error'), true);
  // Something was drawn: the waveform's canvas is not one flat colour.
  const distinct = await page.evaluate(() => {
    const c = document.getElementById('wave');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 97) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  });
  assert.ok(distinct > 1, 'the waveform is blank');
  const shots = process.env.AACDEC_JS_ARTIFACTS || path.join(jsDir, 'test-artifacts');
  mkdirSync(shots, { recursive: true });
  const shot = path.join(shots, 'demo.png');
  await page.screenshot({ path: shot, fullPage: true });
  assert.ok(statSync(shot).size > 10000);
  console.log(`screenshot: ${shot}`);
  assert.deepEqual(pageErrors, []);
});

test('playback starts and stops', async () => {
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  await page.click('#play');
  assert.equal(await page.textContent('#play'), 'Play');
  assert.deepEqual(pageErrors, []);
});

test('a 5.1 ADTS file dropped on the page after it: the page shows the new file', async () => {
  const adts = streams.find((s) => s.name.startsWith('adts-5.1'));
  const native = nativeDecode(adts.file);
  assert.equal(await give(adts.file, { drop: true }), 'done');
  assert.match(await page.textContent('#info'), /adts-5\.1-48000\.aac/);
  assert.equal(Number(await page.textContent('#samples')), native.length / 12);
  assert.equal(await page.textContent('#sha256'), sha256(native));
});

test('a file with no AAC in it: an error in words, no result', async () => {
  const bogus = path.join(dir, 'notes.m4a');
  execFileSync('sh', ['-c', `head -c 30000 /dev/zero | tr '\\0' 'x' > '${bogus}'`]);
  assert.equal(readFileSync(bogus).length, 30000);
  assert.equal(await give(bogus), 'error');
  const text = await page.textContent('#error');
  assert.match(text, /No AAC audio could be decoded from notes\.m4a/);
  assert.equal(await page.isHidden('#out'), true);
  assert.deepEqual(pageErrors, []);
});
