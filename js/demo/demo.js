// The demo page: a file in, decoded in a worker, drawn and played.
const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL('../src/worker.js', import.meta.url), { type: 'module' });
let audio = null; // { ctx, buffer, source }
let busy = false;

const FORMAT_NAMES = { adts: 'ADTS', 'adts-mpeg4': 'ADTS (MPEG-4)', adif: 'ADIF', loas: 'LOAS/LATM', raw: 'raw blocks' };
const OBJECT_TYPES = { 1: 'AAC Main', 2: 'AAC LC', 3: 'AAC SSR', 4: 'AAC LTP', 5: 'HE-AAC (its AAC-LC core)', 29: 'HE-AAC v2 (its AAC-LC core)' };

function showError(text) {
  $('error').textContent = text;
  $('error').hidden = !text;
}

function row(dl, name, value, id) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dd.textContent = value;
  if (id) dd.id = id;
  dl.append(dt, dd);
}

function showInfo(file, info, result) {
  const dl = $('info');
  dl.replaceChildren();
  row(dl, 'File', `${file.name} (${file.size} bytes)`);
  if (info) {
    const form = info.container === 'mp4' ? 'MP4' : FORMAT_NAMES[info.format] ?? info.format;
    row(dl, 'Container', form);
    row(dl, 'Audio', OBJECT_TYPES[info.objectType] ?? `object type ${info.objectType}`);
    row(dl, 'Bitrate', info.bitrate ? `${Math.round(info.bitrate / 1000)} kbit/s` : 'unknown');
  }
  row(dl, 'Sample rate', `${result.sampleRate} Hz`);
  row(dl, 'Channels', String(result.channels));
  row(dl, 'Frames', `${result.frames} (${result.failedFrames} with errors)`);
  row(dl, 'Duration', `${(result.samples / result.sampleRate).toFixed(3)} s`);
  row(dl, 'Samples per channel', String(result.samples), 'samples');
  row(dl, 'PCM SHA-256', result.sha256, 'sha256');
  if (result.stats.bytesSkipped) row(dl, 'Bytes passed over', String(result.stats.bytesSkipped));
}

function drawWave(canvas, wave) {
  const g = canvas.getContext('2d');
  const { width: w, height: h } = canvas;
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  g.strokeStyle = '#4c8';
  g.beginPath();
  for (let x = 0; x < w; x++) {
    g.moveTo(x + 0.5, h / 2 - wave[2 * x + 1] * (h / 2));
    g.lineTo(x + 0.5, h / 2 - wave[2 * x] * (h / 2) + 1);
  }
  g.stroke();
}

function drawSpectrogram(canvas, levels) {
  const g = canvas.getContext('2d');
  const { width: w, height: h } = canvas;
  const img = g.createImageData(w, h);
  for (let i = 0; i < w * h; i++) {
    const v = levels[i] / 255;
    img.data[4 * i] = Math.round(255 * Math.min(1, v * 1.8));
    img.data[4 * i + 1] = Math.round(255 * Math.max(0, v * 1.6 - 0.6));
    img.data[4 * i + 2] = Math.round(255 * Math.max(0, Math.min(1, 0.4 + v) - v * v));
    img.data[4 * i + 3] = 255;
  }
  g.putImageData(img, 0, 0);
}

function stop() {
  if (audio?.source) {
    audio.source.onended = null;
    audio.source.stop();
    audio.source = null;
  }
  $('play').textContent = 'Play';
}

function prepareAudio(result) {
  stop();
  audio = null;
  $('play').disabled = true;
  if (!result.samples) return;
  try {
    const ctx = new AudioContext({ sampleRate: result.sampleRate });
    const buffer = ctx.createBuffer(result.channels, result.samples, result.sampleRate);
    for (let c = 0; c < result.channels; c++) {
      const ch = buffer.getChannelData(c);
      for (let i = 0; i < result.samples; i++) ch[i] = result.pcm[i * result.channels + c] / 32768;
    }
    audio = { ctx, buffer, source: null };
    $('play').disabled = false;
  } catch (e) {
    $('status').textContent = `This browser cannot play ${result.sampleRate} Hz audio: ${e.message}`;
  }
}

$('play').onclick = async () => {
  if (!audio) return;
  if (audio.source) return stop();
  await audio.ctx.resume();
  const source = audio.ctx.createBufferSource();
  source.buffer = audio.buffer;
  source.connect(audio.ctx.destination);
  source.onended = stop;
  source.start();
  audio.source = source;
  $('play').textContent = 'Stop';
};

async function open(file) {
  if (busy) return;
  busy = true;
  showError('');
  stop();
  $('status').textContent = '';
  $('progress').hidden = false;
  $('progress').value = 0;
  document.body.dataset.state = 'decoding';
  const bytes = await file.arrayBuffer();
  const wave = $('wave');
  const sgram = $('sgram');
  let info = null;
  let infoError = null;
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'info') {
      info = m.info ?? null;
      infoError = m.error ?? null;
    } else if (m.type === 'progress') {
      $('progress').value = m.fraction;
    } else if (m.type === 'done') {
      busy = false;
      $('progress').value = 1;
      const r = m.result;
      if (!r.frames) {
        $('out').hidden = true;
        showError(`No AAC audio could be decoded from ${file.name}: ${r.error ?? infoError ?? 'the decoder found no frame in it'}.`);
        document.body.dataset.state = 'error';
        return;
      }
      $('out').hidden = false;
      showInfo(file, info, r);
      drawWave(wave, r.waveform);
      drawSpectrogram(sgram, r.spectrogram);
      prepareAudio(r);
      const notes = [];
      if (r.failedFrames) notes.push(`${r.failedFrames} damaged frames were replaced by silence or decoded in part`);
      if (r.error) notes.push(`decoding stopped early: ${r.error}`);
      if (notes.length) showError(`${file.name}: ${notes.join('; ')}.`);
      document.body.dataset.state = 'done';
    } else if (m.type === 'error') {
      busy = false;
      showError(`Decoding ${file.name} failed: ${m.message}`);
      document.body.dataset.state = 'error';
    }
  };
  worker.postMessage(
    { type: 'decode', bytes, analysis: { width: wave.width, height: sgram.height } },
    [bytes],
  );
}

$('file').onchange = () => $('file').files[0] && open($('file').files[0]);
const drop = $('drop');
drop.ondragover = (e) => {
  e.preventDefault();
  drop.classList.add('over');
};
drop.ondragleave = () => drop.classList.remove('over');
drop.ondrop = (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  const f = e.dataTransfer.files[0];
  if (f) open(f);
};
worker.onerror = (e) => showError(`The decoder could not start: ${e.message || 'the worker failed to load'}`);
