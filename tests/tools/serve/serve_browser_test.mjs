// tfhost serve's page in Debian's Chromium, headless, driven by playwright-core (no browser of its own):
// the demo patch built from an empty canvas by drag and drop renders as patches/demo.json does, sample for
// sample; a panel dragged in the page is painted as `tfhost panel` paints the resulting curve, pixel for
// pixel; the page's render is the WAV `tfhost render` writes; a bad value shows the patch reader's message.
//
//   node serve_browser_test.mjs --tfhost BIN --plugins DIR --patches DIR --work DIR --artifacts DIR
//
// Screenshots go to the artifacts folder (docs/serve.md shows them).
import { spawn, spawnSync } from 'node:child_process';
import { strict as assert } from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const key of ['tfhost', 'plugins', 'patches', 'work', 'artifacts']) {
  if (!options[key]) {
    console.error(`serve_browser_test: --${key} is missing`);
    process.exit(2);
  }
}
const chromiumPath = process.env.TF_CHROMIUM || '/usr/bin/chromium';
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.error('serve_browser_test: playwright-core is not installed here: run scripts/install-deps.sh');
  process.exit(1);
}
if (!fs.existsSync(chromiumPath)) {
  console.error(`serve_browser_test: no Chromium at ${chromiumPath}: run scripts/install-deps.sh (Debian's chromium)`);
  process.exit(1);
}

fs.rmSync(options.work, { recursive: true, force: true });
fs.mkdirSync(options.work, { recursive: true });
fs.mkdirSync(options.artifacts, { recursive: true });

function tfhost(args, cwd = options.work) {
  const result = spawnSync(options.tfhost, ['--plugins', options.plugins, ...args], { cwd, encoding: 'latin1' });
  return { code: result.status, out: result.stdout, err: result.stderr };
}

function renderBytes(patch, name) {
  const wav = path.join(options.work, name);
  const result = tfhost(['render', patch, '-o', wav, '--quiet']);
  assert.equal(result.code, 0, `tfhost render ${patch}: ${result.err}`);
  return fs.readFileSync(wav);
}

// The data chunk of a WAV file: the samples, whatever the header says about the file's own name.
function wavData(bytes) {
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// An 8-bit RGBA PNG as libpng writes it (no interlace): its pixels.
function decodePng(bytes) {
  assert.equal(bytes.toString('latin1', 1, 4), 'PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (at < bytes.length) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + size);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      assert.equal(body[9], 6, 'colour type RGBA');
      assert.equal(body[12], 0, 'not interlaced');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + size;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { width, height, pixels };
}

// tfhost serve in the scratch folder, on a free port of the loopback address.
async function startServer() {
  // The JACK server of this test, which runs only from the live play step on: before, Play must say how to
  // start one.
  const env = { ...process.env, JACK_DEFAULT_SERVER: jackName };
  const server = spawn(options.tfhost, ['--plugins', options.plugins, 'serve', '--port', '0'], { cwd: options.work,
    stdio: ['ignore', 'pipe', 'pipe'], env });
  let errors = '';
  server.stderr.on('data', (chunk) => { errors += chunk; });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`tfhost serve printed no address: ${errors}`)), 15000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.split('\n')[0].trim());
      }
    });
    server.on('exit', (code) => reject(new Error(`tfhost serve ended (${code}): ${errors}`)));
  });
  return { server, address };
}

const jackName = `tftest_serve_${process.pid}`;
let jackd = null;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Stops jackd with SIGTERM and waits for it: a jackd killed outright leaves its entry in JACK's registry of
// servers, and JACK allows only a few.
async function stopJack() {
  if (!jackd) return;
  const server = jackd;
  jackd = null;
  if (server.exitCode !== null || server.signalCode !== null) return;
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.kill('SIGTERM');
  await Promise.race([ended, sleep(10000)]);
}

// jackd with the dummy backend under this test's own name, until it takes clients; it gets SIGTERM when
// this test ends in any way (setpriv --pdeathsig), so no server is left running. While other tests hold all
// of JACK's server slots, it tries again (for two minutes at most).
async function startJack() {
  const giveUp = Date.now() + 120000;
  while (Date.now() < giveUp) {
    jackd = spawn('setpriv', ['--pdeathsig', 'TERM', 'jackd', '-n', jackName, '-d', 'dummy', '-r', '48000', '-p', '256'],
      { stdio: 'ignore' });
    for (let i = 0; i < 200 && jackd.exitCode === null && jackd.signalCode === null; ++i) {
      const lsp = spawnSync('jack_lsp', ['-s', jackName], { env: { ...process.env, JACK_NO_START_SERVER: '1' } });
      if (lsp.status === 0) return;
      await sleep(50);
    }
    await stopJack();
    await sleep(500);
  }
  throw new Error('jackd -d dummy did not start');
}

// Cycles per second of float samples: rises from below -1 V to above +1 V (stream values of 0.1).
function cyclesPerSecond(samples, rate) {
  let rises = 0;
  let low = false;
  for (const sample of samples) {
    if (sample < -0.1) low = true;
    if (low && sample > 0.1) {
      ++rises;
      low = false;
    }
  }
  return (rises * rate) / samples.length;
}

// The first channel of a WAV file of 16-bit, 24-bit or 32-bit PCM or 32-bit float samples, and its rate.
function readWav(bytes) {
  let at = 12;
  let format = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = bytes.subarray(at + 8, at + 8 + size);
    if (id === 'fmt ') {
      format = { code: body.readUInt16LE(0), channels: body.readUInt16LE(2), rate: body.readUInt32LE(4),
        bits: body.readUInt16LE(14) };
      if (format.code === 0xfffe) format.code = body.readUInt16LE(24);
    } else if (id === 'data' && format) {
      const step = (format.bits / 8) * format.channels;
      const samples = [];
      for (let i = 0; i + step <= body.length; i += step) {
        if (format.code === 3) samples.push(body.readFloatLE(i));
        else if (format.bits === 16) samples.push(body.readInt16LE(i) / 32768);
        else if (format.bits === 24) samples.push(body.readIntLE(i, 3) / 8388608);
        else samples.push(body.readInt32LE(i) / 2147483648);
      }
      return { rate: format.rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('not a WAV file');
}

const checks = [];
async function step(name, body) {
  try {
    await body();
    checks.push([name, true]);
    console.log(`ok: ${name}`);
  } catch (error) {
    checks.push([name, false]);
    await page.screenshot({ path: path.join(options.artifacts, `failed-${checks.length}.png`) }).catch(() => {});
    console.log(`FAILED: ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
}

async function centre(locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  assert.ok(box, 'the element is on screen');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function dragWithMouse(page, from, to) {
  const b = await centre(to);
  const a = await centre(from);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
  await page.mouse.move(b.x, b.y, { steps: 4 });
  await page.mouse.up();
}

const { server, address } = await startServer();
// Whatever ends this test ends the server too (and jackd, through its parent-death signal).
process.on('exit', () => server.kill('SIGKILL'));
const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1800, height: 1000 } });
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(error.message));
const module = (name) => page.locator(`.module[data-instance="${name}"]`);
const entry = (instance, pin) => module(instance).locator(`[data-pin="${pin}"]`);
const message = page.locator('#message');

try {
  await page.goto(address);
  await page.waitForSelector('body[data-ready]', { timeout: 20000 });

  await step('the page lists the modules with their pins and units', async () => {
    const listed = await page.locator('#module-list > li').evaluateAll((items) => items.map((i) => i.dataset.module));
    const expected = JSON.parse(tfhost(['list', '--json']).out).map((m) => m.name);
    assert.deepEqual(listed, expected);
    const blipsaw = page.locator('#module-list > li[data-module="blipsaw"]');
    assert.match(await blipsaw.textContent(), /Pitch \[Hz\]/);
  });

  await step('the demo patch built by drag and drop renders as patches/demo.json, sample for sample', async () => {
    const places = [['wavecrate', 'wave', 10, 20], ['blipsaw', 'osc', 300, 20], ['tapweave', 'delay', 720, 20],
      ['roomtail', 'room', 720, 480]];
    for (const [deliverable, name, x, y] of places) {
      await page.dragAndDrop(`#module-list > li[data-module="${deliverable}"]`, '#canvas', { targetPosition: { x, y } });
      const placed = page.locator(`.module[data-instance="${deliverable}1"]`);
      await placed.locator('input.name').fill(name);
      await placed.locator('input.name').press('Tab');
      await module(name).waitFor();
    }
    // Three cables: every output of wave to the inputs of the same names, and two single ones.
    await dragWithMouse(page, module('wave').locator('.out-star'), module('osc').locator('.in-star'));
    await dragWithMouse(page, module('osc').locator('.dot[data-side="out"][data-pin-label="Output"]'),
      module('delay').locator('.dot[data-side="in"][data-pin-label="In"]'));
    await dragWithMouse(page, module('delay').locator('.dot[data-side="out"][data-pin-label="Out"]'),
      module('room').locator('.dot[data-side="in"][data-pin-label="Input"]'));
    assert.equal(await page.locator('#cables path:not(.all)').count(), 2);
    assert.equal(await page.locator('#cables path.all').count(), 18, 'wave.* -> osc.* as its eighteen cables');
    // The values of patches/demo.json, typed in units.
    await entry('wave', 'Wave').selectOption('Saw');
    await entry('osc', 'Mode').selectOption('LP');
    await entry('delay', 'Scale').selectOption('millisec');
    const typed = [['osc', 'Pitch', '220 Hz'], ['delay', 'L1', '97 ms'], ['delay', 'L2', '151 ms'], ['delay', 'L3', '233 ms'],
      ['delay', 'Feedback', '0.3 x'], ['delay', 'Damping', '20 %'], ['delay', 'Mix2', '7 V'], ['delay', 'Mix3', '5 V'],
      ['room', 'Size', '3 V'], ['room', 'Damp', '6 V']];
    for (const [instance, pin, value] of typed) {
      await entry(instance, pin).fill(value);
      await entry(instance, pin).press('Tab');
    }
    for (const [instance, pin] of [['room', 'Output'], ['delay', 'Out'], ['osc', 'Output']])
      await module(instance).locator(`.record[data-record="${pin}"]`).click();
    await page.locator('#seconds').fill('4');
    await page.locator('#seconds').press('Tab');
    await page.locator('#add-event').click();
    const row = page.locator('#events tbody tr').last();
    await row.locator('.event-at').fill('2');
    await row.locator('.event-at').press('Tab');
    await row.locator('.event-pin').selectOption({ label: 'wave.Wave' });
    await row.locator('.event-value').fill('Square');
    await row.locator('.event-value').press('Tab');
    await page.locator('#patch-name').fill('built.json');
    await page.locator('#save').click();
    await page.waitForFunction(() => document.querySelector('#message').textContent.startsWith('saved'), null,
      { timeout: 10000 });
    assert.equal(await message.textContent(), 'saved built.json');
    await page.screenshot({ path: path.join(options.artifacts, 'serve-demo.png') });
    const saved = JSON.parse(fs.readFileSync(path.join(options.work, 'built.json'), 'utf8'));
    assert.deepEqual(saved.connections, ['wave.* -> osc.*', 'osc.Output -> delay.In', 'delay.Out -> room.Input']);
    assert.ok(saved.layout && saved.layout.instances.osc, 'the layout is kept under "layout"');
    const built = renderBytes('built.json', 'built.wav');
    const demo = renderBytes(path.join(options.patches, 'demo.json'), 'demo.wav');
    assert.ok(wavData(demo).length > 100000, 'the demo renders seconds of sound');
    assert.ok(wavData(built).equals(wavData(demo)), 'the samples of built.json equal those of demo.json');
  });

  await step('the page renders the patch and its audio element holds the WAV of tfhost render', async () => {
    await page.locator('#render').click();
    await page.waitForSelector('body[data-rendered]', { timeout: 60000 });
    const base64 = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(document.querySelector('#audio').src)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    });
    const fromPage = Buffer.from(base64, 'base64');
    assert.ok(fromPage.equals(fs.readFileSync(path.join(options.work, 'built.wav'))), 'the same bytes as tfhost render');
    assert.ok(await page.locator('#plot').evaluate((img) => img.complete && img.naturalWidth > 0), 'the plot is shown');
    await page.screenshot({ path: path.join(options.artifacts, 'serve-render.png') });
  });

  await step('a bad value typed in an entry shows the patch reader\'s message', async () => {
    await entry('osc', 'Pitch').fill('5 parsecs');
    await entry('osc', 'Pitch').press('Tab');
    await page.waitForFunction(() => document.querySelector('#message').className === 'error', null, { timeout: 10000 });
    const shown = await message.textContent();
    const text = fs.readFileSync(path.join(options.work, 'built.json'), 'utf8').replace('"220 Hz"', '"5 parsecs"');
    fs.writeFileSync(path.join(options.work, 'bad.json'), text);
    const result = tfhost(['render', 'bad.json', '-o', 'bad.wav']);
    assert.equal(result.code, 1);
    const reader = result.err.trim().replace(/^tfhost render: bad\.json: /, '');
    assert.match(reader, /^pin osc\.Pitch: /);
    assert.equal(shown, `built.json: ${reader}`);
    assert.ok(await entry('osc', 'Pitch').evaluate((e) => e.classList.contains('bad')), 'the entry is marked');
    await page.screenshot({ path: path.join(options.artifacts, 'serve-bad-value.png') });
    await entry('osc', 'Pitch').fill('220 Hz');
    await entry('osc', 'Pitch').press('Tab');
    await page.waitForFunction(() => document.querySelector('#message').className !== 'error', null, { timeout: 10000 });
  });

  await step('bendcurve\'s panel, dragged in the page, is painted as tfhost panel paints its curve', async () => {
    await page.dragAndDrop('#module-list > li[data-module="bendcurve"]', '#canvas', { targetPosition: { x: 20, y: 560 } });
    const bend = module('bendcurve1');
    const canvas = bend.locator('canvas.panel-canvas');
    await canvas.waitFor();
    await page.waitForFunction(() => {
      const c = document.querySelector('.module[data-instance="bendcurve1"] canvas');
      return c && c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 !== 3 && v !== 0);
    }, null, { timeout: 10000 });
    const box = await canvas.boundingBox();
    // The point of the starting curve (0,0) lies in the middle of the panel; move it off the diagonal.
    await page.mouse.move(box.x + 100, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 125, box.y + 95, { steps: 5 });
    await page.mouse.move(box.x + 150, box.y + 80, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => {
      const e = document.querySelector('.module[data-instance="bendcurve1"] [data-pin="shape"]');
      return e && e.value !== '' && e.value !== '(0.0,0.0)';
    }, null, { timeout: 10000 });
    await page.waitForTimeout(200);
    const shape = await entry('bendcurve1', 'shape').inputValue();
    const painted = await canvas.evaluate((c) => Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data));
    const png = path.join(options.work, 'bend.png');
    const result = tfhost(['panel', 'bendcurve', '--shape', shape, '-o', png]);
    assert.equal(result.code, 0, result.err);
    assert.equal(result.out.trim(), shape);
    const reference = decodePng(fs.readFileSync(png));
    assert.equal(reference.width, 200);
    assert.equal(reference.height, 200);
    assert.equal(painted.length, reference.pixels.length);
    let differing = 0;
    for (let i = 0; i < painted.length; ++i) if (painted[i] !== reference.pixels[i]) ++differing;
    assert.equal(differing, 0, `${differing} bytes differ from tfhost panel's picture of ${shape}`);
    // The drag as the page shows it, replayed by tfhost panel --drag, gives the same curve.
    const command = await bend.locator('.panel-command').textContent();
    const drag = /--drag (\S+)/.exec(command)[1];
    const replay = tfhost(['panel', 'bendcurve', '--drag', drag, '-o', path.join(options.work, 'replay.png')]);
    assert.equal(replay.out.trim(), shape);
    await page.screenshot({ path: path.join(options.artifacts, 'serve-panel.png') });
  });

  await step('a saved patch opens again with its layout', async () => {
    const saved = JSON.parse(fs.readFileSync(path.join(options.work, 'built.json'), 'utf8'));
    await page.locator('#new').click();
    assert.equal(await page.locator('.module').count(), 0);
    await page.locator('#open').selectOption('built.json');
    await module('room').waitFor();
    for (const [name, place] of Object.entries(saved.layout.instances)) {
      const at = await module(name).evaluate((e) => [parseFloat(e.style.left), parseFloat(e.style.top)]);
      assert.deepEqual(at, [place.x, place.y], name);
    }
    assert.equal(await page.locator('#cables path.all').count(), 18);
    assert.equal(await entry('delay', 'L2').inputValue(), '151 ms');
    assert.equal(await page.locator('#outputs li').count(), 3);
  });

  await step('timeline events (set, ramp, tempo) are saved as the patch format has them', async () => {
    for (let i = 0; i < 2; ++i) await page.locator('#add-event').click();
    const ramp = page.locator('#events tbody tr').nth(1);
    await ramp.locator('.event-at').fill('1');
    await ramp.locator('.event-at').press('Tab');
    await ramp.locator('.event-kind').selectOption('ramp');
    const rampRow = page.locator('#events tbody tr').nth(1);
    await rampRow.locator('.event-pin').selectOption({ label: 'delay.Feedback' });
    await rampRow.locator('.event-value').fill('0.5 x');
    await rampRow.locator('.event-value').press('Tab');
    await rampRow.locator('.event-ramp').fill('0.5');
    await rampRow.locator('.event-ramp').press('Tab');
    const tempo = page.locator('#events tbody tr').nth(2);
    await tempo.locator('.event-kind').selectOption('tempo');
    const tempoRow = page.locator('#events tbody tr').nth(2);
    await tempoRow.locator('.event-at').fill('3');
    await tempoRow.locator('.event-at').press('Tab');
    await tempoRow.locator('.event-value').fill('140');
    await tempoRow.locator('.event-value').press('Tab');
    await page.locator('#patch-name').fill('timeline.json');
    await page.locator('#save').click();
    await page.waitForFunction(() => document.querySelector('#message').textContent === 'saved timeline.json', null,
      { timeout: 10000 });
    const saved = JSON.parse(fs.readFileSync(path.join(options.work, 'timeline.json'), 'utf8'));
    assert.deepEqual(saved.events, [{ at: 2, set: 'wave.Wave', value: 'Square' },
      { at: 1, set: 'delay.Feedback', value: '0.5 x', ramp: 0.5 }, { at: 3, tempo: 140 }]);
    const rendered = tfhost(['render', 'timeline.json', '-o', 'timeline.wav', '--quiet']);
    assert.equal(rendered.code, 0, rendered.err);
  });

  await step('Play without a JACK server says how to start one', async () => {
    await page.locator('#play').click();
    await page.waitForFunction(() => document.querySelector('#message').className === 'error', null, { timeout: 15000 });
    assert.match(await message.textContent(), /jackd -d/);
    assert.equal(await page.locator('#play').textContent(), 'Play');
  });

  await step('Play through JACK from the page: a knob moved in the page changes the played output', async () => {
    await page.locator('#patch-name').fill('built.json');
    await page.locator('#open').selectOption('built.json');
    await module('osc').waitFor();
    await startJack();
    await page.locator('#play').click();
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Stop', null, { timeout: 15000 });
    // A capture client of JACK's own tools records osc.Output while the pitch moves from 220 Hz to 880 Hz.
    const recording = path.join(options.work, 'played.wav');
    const recorder = spawn('jack_rec', ['-f', recording, '-d', '3', '-b', '32', 'tfhost:osc.Output'], {
      env: { ...process.env, JACK_DEFAULT_SERVER: jackName, JACK_NO_START_SERVER: '1' }, stdio: 'ignore' });
    const recorded = new Promise((resolve) => recorder.on('exit', resolve));
    await page.waitForTimeout(1300);
    // The slider's 6 V is 13.75 * 2^6 = 880 Hz; the page sends the change to the playing patch.
    await module('osc').locator('input[aria-label="Pitch slider"]').fill('6');
    assert.equal(await entry('osc', 'Pitch').inputValue(), '880 Hz');
    await recorded;
    await page.waitForFunction(() => document.querySelector('#play-status').textContent.includes('osc.Output'), null,
      { timeout: 5000 });
    await page.screenshot({ path: path.join(options.artifacts, 'serve-play.png') });
    await page.locator('#play').click();
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', null, { timeout: 15000 });
    assert.match(await page.locator('#play-log').textContent(), /played [0-9.]+ s/);
    const { rate, samples } = readWav(fs.readFileSync(recording));
    assert.ok(samples.length > 2.5 * rate, `recorded ${samples.length} samples`);
    const before = cyclesPerSecond(samples.slice(Math.round(0.3 * rate), Math.round(1.0 * rate)), rate);
    const after = cyclesPerSecond(samples.slice(Math.round(2.2 * rate), Math.round(2.9 * rate)), rate);
    assert.ok(Math.abs(before - 220) < 12, `before the move: ${before} cycles per second`);
    assert.ok(Math.abs(after - 880) < 40, `after the move: ${after} cycles per second`);
  });

  await step('the page met no script errors', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close();
  server.kill('SIGTERM');
  await stopJack();
}

const passed = checks.filter(([, ok]) => ok).length;
const failed = checks.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && checks.length > 0 ? 0 : 1);
