// tfhost serve's page: modules on a canvas, cables from outputs to inputs, values in units, panels painted
// by the host, the timeline, and the patch saved in the project's JSON format. Every check of a patch is
// the server's patch reader; this page only draws and edits.

const $ = (selector, root = document) => root.querySelector(selector);
const make = (tag, attributes = {}, ...children) => {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') element.className = value;
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else if (value !== undefined && value !== null && value !== false) element.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) element.append(child);
  return element;
};
const SVG = 'http://www.w3.org/2000/svg';
const CABLE_COLOURS = ['#f0883e', '#58a6ff', '#7ee787', '#d2a8ff', '#ff7b72', '#e3b341', '#39c5cf'];
const PANEL_SIZE = 200;  // the panel area, as `tfhost panel` paints it by default

// The token of this run comes with the address tfhost serve printed; a reload keeps it for the tab.
const query = new URLSearchParams(location.search);
const token = query.get('token') || sessionStorage.getItem('tfhost-token') || '';
if (token) sessionStorage.setItem('tfhost-token', token);

const state = {
  modules: [],
  byDeliverable: new Map(),
  instances: [],    // {id, name, module, values: {label: json}, x, y, extra, element}
  connections: [],  // {from, fromPin, to, toPin}: instance ids and pin labels, '*' for every pin of one name
  events: [],       // {at, kind: 'set' | 'tempo' | 'other', target: {id, pin}, value, ramp, raw}
  outputs: [],      // {id, pin}
  description: undefined,
  extra: {},        // keys of the patch this page does not edit (midi, transport, position), kept as they are
  nextId: 1,
  playing: false,
  playTimer: 0,
  checkTimer: 0,
  checkSerial: 0,
};

// ---------------------------------------------------------------------------------------------------------
// The server

async function api(path, body) {
  const options = { headers: { 'X-Tfhost-Token': token } };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch('api/' + path, options);
  let answer;
  try {
    answer = await response.json();
  } catch {
    answer = { error: `the server answered ${response.status} ${response.statusText}` };
  }
  if (!response.ok && !answer.error) answer.error = `the server answered ${response.status}`;
  return answer;
}

function say(text, kind = 'ok') {
  const message = $('#message');
  message.textContent = text;
  message.className = kind;
}

// ---------------------------------------------------------------------------------------------------------
// Units, for showing values: the same formulas as the host's units table (the reader converts what is typed)

function fromVolts(means, volts, rate, scaleValue) {
  if (!means || volts === undefined) return undefined;
  const m = means.scale_pin !== undefined && scaleValue === means.scale_value ? means.scale_multiplier : means.multiplier;
  let shown;
  if (means.scale === 'decibel') {
    const level = m * volts;
    return level > 0 ? 20 * Math.log10(level) : undefined;
  }
  if (means.scale !== 'number') return undefined;
  shown = means.base > 0 ? m * Math.pow(means.base, volts) + means.offset : m * volts + means.offset;
  return means.per_sample_rate ? shown * rate : shown;
}

// The inverse, for placing a slider at a value typed in the row's own unit (or in V).
function toVolts(means, text, rate, scaleValue) {
  if (typeof text === 'number') return text;
  const match = /^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(\S+)\s*$/.exec(String(text));
  if (!match || !means) return undefined;
  const shown = Number(match[1]);
  if (match[2] === 'V') return shown;
  if (match[2] !== means.unit) return undefined;
  const m = means.scale_pin !== undefined && scaleValue === means.scale_value ? means.scale_multiplier : means.multiplier;
  if (means.scale === 'decibel') return Math.pow(10, shown / 20) / m;
  const unscaled = ((means.per_sample_rate ? shown / rate : shown) - means.offset) / m;
  if (means.base > 0) return unscaled > 0 ? Math.log(unscaled) / Math.log(means.base) : undefined;
  return unscaled;
}

function rate() {
  return Number($('#sample-rate').value) || 44100;
}

// The list value of the pin that chooses this row's multiplier (tapweave's Scale for its lengths).
function scaleValueOf(instance, pin) {
  const means = pin.means;
  if (!means || means.scale_pin === undefined) return undefined;
  const chooser = pinsOf(instance).find((p) => p.description === means.scale_pin);
  if (!chooser) return undefined;
  const value = instance.values[chooser.label] ?? chooser.default;
  if (typeof value === 'number') return value;
  const entry = (chooser.list || []).find((e) => e.name === value);
  return entry ? entry.value : Number(value);
}

function formatNumber(value) {
  if (!Number.isFinite(value)) return String(value);
  return String(Number(value.toPrecision(6)));
}

// The slider's range in volts: the pin's own range, else 0 .. 10 V for exponential rows and decibels,
// else a stream's -10 .. 10 V.
function sliderRange(pin) {
  if (pin.lower !== undefined && pin.upper !== undefined) return [pin.lower, pin.upper];
  const means = pin.means;
  if (means && (means.base > 0 || means.scale === 'decibel' || means.per_sample_rate)) return [0, 10];
  return [-10, 10];
}

// A typed entry as the patch holds it: a bare number is the pin value, "{...}" a source, the rest a text
// for the reader ("880 Hz", "LP").
function entryToValue(text) {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  if (/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return Number(trimmed);
  if (trimmed === 'true' || trimmed === 'false') return trimmed === 'true';
  if (trimmed.startsWith('{')) {
    try {
      return JSON.parse(trimmed);
    } catch {
      return trimmed;
    }
  }
  return trimmed;
}

function valueToEntry(value) {
  if (value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// ---------------------------------------------------------------------------------------------------------
// The patch as the project's JSON format

function instanceById(id) {
  return state.instances.find((instance) => instance.id === id);
}

function instanceByName(name) {
  return state.instances.find((instance) => instance.name === name);
}

function pinsOf(instance) {
  const module = state.byDeliverable.get(instance.module);
  return module ? module.pins : [];
}

function pinName(id, pin) {
  const instance = instanceById(id);
  return `${instance ? instance.name : '?'}.${pin}`;
}

function settingValue(selector) {
  const text = $(selector).value.trim();
  if (text === '') return undefined;
  const number = Number(text);
  return Number.isFinite(number) ? number : text;  // a text is for the reader to refuse, with its message
}

function patchObject() {
  const out = {};
  if (state.description !== undefined) out.description = state.description;
  for (const [key, selector] of [['sample_rate', '#sample-rate'], ['block_size', '#block-size'], ['seconds', '#seconds'],
    ['tempo', '#tempo']]) {
    const value = settingValue(selector);
    if (value !== undefined) out[key] = value;
  }
  Object.assign(out, state.extra);
  out.instances = {};
  for (const instance of state.instances) {
    const body = { module: instance.module };
    Object.assign(body, instance.extra);
    const values = Object.fromEntries(Object.entries(instance.values).filter(([, value]) => value !== undefined));
    if (Object.keys(values).length > 0) body.values = values;
    out.instances[instance.name] = body;
  }
  if (state.connections.length > 0) {
    out.connections = state.connections.map((c) => `${pinName(c.from, c.fromPin)} -> ${pinName(c.to, c.toPin)}`);
  }
  if (state.events.length > 0) {
    out.events = state.events.map((event) => {
      if (event.kind === 'other') return event.raw;
      const at = Number(event.at);
      const item = { at: Number.isFinite(at) && String(event.at).trim() !== '' ? at : event.at };
      if (event.kind === 'tempo') {
        item.tempo = entryToValue(String(event.value));
      } else {
        item.set = event.target ? pinName(event.target.id, event.target.pin) : '';
        item.value = entryToValue(String(event.value));
        if (String(event.ramp ?? '').trim() !== '') item.ramp = entryToValue(String(event.ramp));
      }
      return item;
    });
  }
  out.outputs = state.outputs.map((o) => pinName(o.id, o.pin));
  // Where the modules lie on the canvas: a key of its own, which the renderer ignores.
  out.layout = { instances: Object.fromEntries(state.instances.map((i) => [i.name, { x: Math.round(i.x), y: Math.round(i.y) }])) };
  return out;
}

function patchText() {
  return JSON.stringify(patchObject(), null, 2) + '\n';
}

function patchName() {
  return $('#patch-name').value.trim();
}

function clearPatch() {
  for (const instance of state.instances) instance.element.remove();
  state.instances = [];
  state.connections = [];
  state.events = [];
  state.outputs = [];
  state.description = undefined;
  state.extra = {};
  $('#seconds').value = '2';
  $('#sample-rate').value = '44100';
  $('#block-size').value = '256';
  $('#tempo').value = '';
  // The sound and plot of another patch go too.
  const audio = $('#audio');
  if (audio.src.startsWith('blob:')) URL.revokeObjectURL(audio.src);
  audio.removeAttribute('src');
  $('#plot').removeAttribute('src');
  $('#render-log').textContent = '';
}

function parsePinReference(text) {
  const trimmed = text.trim();
  const dot = trimmed.indexOf('.');
  if (dot <= 0) return null;
  const instance = instanceByName(trimmed.slice(0, dot));
  return instance ? { id: instance.id, pin: trimmed.slice(dot + 1) } : null;
}

function loadPatch(text) {
  const patch = JSON.parse(text);
  clearPatch();
  const known = new Set(['description', 'sample_rate', 'block_size', 'seconds', 'tempo', 'instances', 'connections',
    'events', 'outputs', 'layout']);
  for (const [key, value] of Object.entries(patch)) if (!known.has(key)) state.extra[key] = value;
  state.description = patch.description;
  if (patch.sample_rate !== undefined) $('#sample-rate').value = patch.sample_rate;
  if (patch.block_size !== undefined) $('#block-size').value = patch.block_size;
  if (patch.seconds !== undefined) $('#seconds').value = patch.seconds;
  if (patch.tempo !== undefined) $('#tempo').value = patch.tempo;
  const layout = (patch.layout && patch.layout.instances) || {};
  let index = 0;
  for (const [name, body] of Object.entries(patch.instances || {})) {
    const place = layout[name] || { x: 30 + (index % 3) * 330, y: 40 + Math.floor(index / 3) * 380 };
    const extra = {};
    for (const [key, value] of Object.entries(body)) if (key !== 'module' && key !== 'values') extra[key] = value;
    addInstance(body.module, place.x, place.y, name, { ...(body.values || {}) }, extra);
    ++index;
  }
  for (const text of patch.connections || []) {
    const [left, right] = String(text).split('->');
    if (right === undefined) continue;
    const from = parsePinReference(left);
    const to = parsePinReference(right);
    if (from && to) state.connections.push({ from: from.id, fromPin: from.pin, to: to.id, toPin: to.pin });
  }
  for (const event of patch.events || []) {
    if (event.set !== undefined && event.at !== undefined) {
      state.events.push({ kind: 'set', at: event.at, target: parsePinReference(event.set), value: valueToEntry(event.value),
        ramp: event.ramp ?? '' });
    } else if (event.tempo !== undefined && event.at !== undefined) {
      state.events.push({ kind: 'tempo', at: event.at, value: valueToEntry(event.tempo) });
    } else {
      state.events.push({ kind: 'other', raw: event });
    }
  }
  for (const text of patch.outputs || []) {
    const output = parsePinReference(text);
    if (output) state.outputs.push(output);
  }
  if (Object.keys(layout).length === 0) placeByDepth();
  for (const instance of state.instances) refreshInstance(instance);
  redraw();
}

// A patch without a layout: sources on the left, each module one column right of what feeds it.
function placeByDepth() {
  const depth = new Map(state.instances.map((i) => [i.id, 0]));
  for (let pass = 0; pass < state.instances.length; ++pass) {
    for (const c of state.connections) depth.set(c.to, Math.max(depth.get(c.to) || 0, (depth.get(c.from) || 0) + 1));
  }
  const columns = [];
  for (const instance of state.instances) {
    const column = Math.min(depth.get(instance.id) || 0, state.instances.length);
    while (columns.length <= column) columns.push({ width: 0, y: 20, members: [] });
    columns[column].members.push(instance);
    columns[column].width = Math.max(columns[column].width, instance.element.offsetWidth);
  }
  let x = 20;
  for (const column of columns) {
    for (const instance of column.members) {
      instance.x = x;
      instance.y = column.y;
      instance.element.style.left = `${instance.x}px`;
      instance.element.style.top = `${instance.y}px`;
      column.y += instance.element.offsetHeight + 20;
    }
    x += column.width + 40;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Checking through the server's patch reader

function scheduleCheck() {
  clearTimeout(state.checkTimer);
  state.checkTimer = setTimeout(check, 120);
}

async function check() {
  const serial = ++state.checkSerial;
  const answer = await api('check', { name: patchName(), text: patchText() });
  if (serial !== state.checkSerial) return answer;  // a newer edit is being checked
  showVerdict(answer);
  return answer;
}

function showVerdict(answer) {
  for (const entry of document.querySelectorAll('input.bad, select.bad')) entry.classList.remove('bad');
  if (answer.error) {
    say(answer.error, 'error');
    // The entry the message names, marked.
    const match = /pin ([^ .]+)\.([^:]+):/.exec(answer.error);
    const instance = match && instanceByName(match[1]);
    if (instance) {
      const entry = instance.element.querySelector(`[data-pin="${CSS.escape(match[2])}"]`);
      if (entry) entry.classList.add('bad');
    }
    return;
  }
  const warnings = answer.warnings || [];
  if (warnings.length > 0) say(warnings.join('\n'), 'warning');
  else say(`${patchName()}: the patch reads; ${answer.channels} channel(s), ${answer.frames} frames`, 'ok');
}

// ---------------------------------------------------------------------------------------------------------
// Instances on the canvas

function uniqueName(base) {
  let n = 1;
  while (instanceByName(`${base}${n}`)) ++n;
  return `${base}${n}`;
}

function addInstance(deliverable, x, y, name, values = {}, extra = {}) {
  const instance = { id: state.nextId++, name: name || uniqueName(deliverable), module: deliverable, values, x, y, extra };
  instance.element = make('div', { class: 'module', 'data-instance': instance.name });
  $('#canvas').append(instance.element);
  state.instances.push(instance);
  buildInstance(instance);
  $('#empty-hint').hidden = true;
  return instance;
}

function removeInstance(instance) {
  state.instances = state.instances.filter((i) => i !== instance);
  state.connections = state.connections.filter((c) => c.from !== instance.id && c.to !== instance.id);
  state.outputs = state.outputs.filter((o) => o.id !== instance.id);
  state.events = state.events.filter((e) => !(e.target && e.target.id === instance.id));
  instance.element.remove();
  redraw();
  scheduleCheck();
}

function renameInstance(instance, name) {
  if (!name || /[.\s]|->/.test(name) || (instanceByName(name) && instanceByName(name) !== instance)) {
    say(`"${name}": an instance name is unique and holds no dots, blanks or "->"`, 'error');
    return false;
  }
  instance.name = name;
  instance.element.dataset.instance = name;
  renderEvents();
  renderOutputs();
  scheduleCheck();
  return true;
}

function buildInstance(instance) {
  const element = instance.element;
  element.replaceChildren();
  element.style.left = `${instance.x}px`;
  element.style.top = `${instance.y}px`;
  const module = state.byDeliverable.get(instance.module);
  const nameEntry = make('input', { class: 'name', value: instance.name, spellcheck: 'false', 'aria-label': 'instance name' });
  nameEntry.addEventListener('change', () => {
    if (!renameInstance(instance, nameEntry.value.trim())) nameEntry.value = instance.name;
  });
  const header = make('header', {}, nameEntry, make('span', { class: 'kind', title: module ? module.about : '' }, instance.module),
    make('button', { title: 'Remove', onclick: () => removeInstance(instance) }, '×'));
  header.addEventListener('pointerdown', (event) => startMove(event, instance));
  element.append(header);
  if (!module) {
    element.append(make('p', { class: 'hint' }, `no module "${instance.module}" in the plugins folder`));
    return;
  }
  const inputs = make('div', { class: 'inputs' });
  const outputs = make('div', { class: 'outputs' });
  for (const pin of module.pins) {
    if (pin.direction === 'out') outputs.append(outputRow(instance, pin));
    else inputs.append(inputRow(instance, pin));
  }
  element.append(make('div', { class: 'pins' }, inputs, outputs));
  element.append(make('div', { class: 'star-row' },
    make('span', { class: 'dot star in-star', 'data-star': 'in', title: 'every input of an output\'s name' }, '*'),
    make('span', { class: 'dot star out-star', 'data-star': 'out', title: 'every output, to the inputs of the same names' }, '*')));
  for (const star of element.querySelectorAll('.star')) {
    star.dataset.id = instance.id;
    star.dataset.pinLabel = '*';
    if (star.dataset.star === 'out') star.addEventListener('pointerdown', (event) => startCable(event, instance, '*'));
  }
  if (module.panel) element.append(...panelView(instance));
}

function outputRow(instance, pin) {
  const record = make('span', { class: 'record', title: 'record this output', 'data-record': pin.label }, '●');
  record.addEventListener('click', () => {
    const index = state.outputs.findIndex((o) => o.id === instance.id && o.pin === pin.label);
    if (index >= 0) state.outputs.splice(index, 1);
    else state.outputs.push({ id: instance.id, pin: pin.label });
    renderOutputs();
    refreshInstance(instance);
    scheduleCheck();
  });
  const dot = make('span', { class: 'dot', 'data-id': instance.id, 'data-pin-label': pin.label, 'data-side': 'out',
    title: pinTitle(pin) });
  dot.addEventListener('pointerdown', (event) => startCable(event, instance, pin.label));
  return make('div', { class: 'pin-row' }, record, make('span', { class: 'label', title: pinTitle(pin) }, pin.label), dot);
}

function pinTitle(pin) {
  const means = pin.means;
  return `${pin.label} (${pin.direction}, ${pin.type})${means ? ': ' + means.text + (means.note ? ' — ' + means.note : '') : ''}`;
}

function setValue(instance, label, value) {
  if (value === undefined) delete instance.values[label];
  else instance.values[label] = value;
  scheduleCheck();
  // While the patch plays, the change goes to it at once (play checks it, as the reader does).
  if (state.playing && value !== undefined) {
    api('play/set', { set: `${instance.name}.${label}`, value: valueToEntry(value) }).then((answer) => {
      if (answer.error) say(answer.error, 'error');
    });
  }
}

function inputRow(instance, pin) {
  const row = make('div', { class: 'pin-row' });
  if (pin.type === 'audio') {
    row.append(make('span', { class: 'dot', 'data-id': instance.id, 'data-pin-label': pin.label, 'data-side': 'in',
      title: pinTitle(pin) }));
  }
  row.append(make('span', { class: 'label', title: pinTitle(pin) }, pin.label));
  const control = make('span', { class: 'control' });
  const current = instance.values[pin.label];
  if (pin.type === 'enum' && pin.list) {
    const select = make('select', { 'data-pin': pin.label, 'aria-label': pin.label },
      make('option', { value: '' }, '(default)'), ...pin.list.map((entry) => make('option', { value: entry.name }, entry.name)));
    select.value = typeof current === 'number' ? (pin.list.find((e) => e.value === current) || {}).name || '' : current ?? '';
    select.addEventListener('change', () => {
      setValue(instance, pin.label, select.value === '' ? undefined : select.value);
      for (const entry of instance.element.querySelectorAll('input.entry')) entry.dispatchEvent(new Event('refresh'));
    });
    control.append(select);
  } else if (pin.type === 'bool') {
    const toggle = make('input', { type: 'checkbox', 'data-pin': pin.label, 'aria-label': pin.label });
    toggle.checked = current === true || current === 1;
    toggle.addEventListener('change', () => setValue(instance, pin.label, toggle.checked));
    control.append(toggle);
  } else {
    const entry = make('input', { class: 'entry', 'data-pin': pin.label, 'aria-label': pin.label, spellcheck: 'false',
      placeholder: pin.default ?? (pin.means && pin.means.unit ? pin.means.unit : ''), value: valueToEntry(current) });
    const readout = make('span', { class: 'unit' });
    const showUnit = () => {
      const value = entryToValue(entry.value);
      const unit = pin.means && pin.means.unit;
      if (typeof value !== 'number' || !unit || pin.type === 'text') {
        readout.textContent = value === undefined && unit ? unit : '';
        return;
      }
      const shown = unit !== 'V' ? fromVolts(pin.means, value, rate(), scaleValueOf(instance, pin)) : undefined;
      readout.textContent = shown !== undefined ? `V = ${formatNumber(shown)} ${unit}` : 'V';
    };
    entry.addEventListener('refresh', showUnit);
    entry.addEventListener('change', () => {
      setValue(instance, pin.label, entryToValue(entry.value));
      showUnit();
      if (pin.label === 'shape') paintPanel(instance);
    });
    if (pin.type === 'audio' || pin.type === 'float') {
      const [low, high] = sliderRange(pin);
      const slider = make('input', { type: 'range', min: low, max: high, step: (high - low) / 1000, 'aria-label': `${pin.label} slider` });
      const place = () => {
        const volts = toVolts(pin.means, entryToValue(entry.value) ?? '', rate(), scaleValueOf(instance, pin));
        if (volts !== undefined && Number.isFinite(volts)) slider.value = volts;
      };
      place();
      entry.addEventListener('change', place);
      slider.addEventListener('input', () => {
        const volts = Number(slider.value);
        const shown = fromVolts(pin.means, volts, rate(), scaleValueOf(instance, pin));
        const unit = pin.means ? pin.means.unit : 'V';
        entry.value = shown !== undefined && unit !== 'V' ? `${formatNumber(shown)} ${unit}` : formatNumber(volts);
        setValue(instance, pin.label, entryToValue(entry.value));
        showUnit();
      });
      control.append(slider);
    }
    control.append(entry, readout);
    showUnit();
  }
  row.append(control);
  return row;
}

// Marks connected pins and recorded outputs; hides the level entry of a connected audio input.
function refreshInstance(instance) {
  for (const dot of instance.element.querySelectorAll('.dot[data-pin-label]')) {
    const label = dot.dataset.pinLabel;
    const side = dot.dataset.side;
    const connected = expandedCables().some((c) => side === 'out' ? c.from === instance.id && c.fromPin === label
      : c.to === instance.id && c.toPin === label);
    dot.classList.toggle('connected', connected);
    if (side === 'in') dot.closest('.pin-row').classList.toggle('connected', connected);
  }
  for (const record of instance.element.querySelectorAll('.record')) {
    record.classList.toggle('on', state.outputs.some((o) => o.id === instance.id && o.pin === record.dataset.record));
  }
}

function startMove(event, instance) {
  if (event.target.closest('input, button, select')) return;
  event.preventDefault();
  const startX = event.clientX;
  const startY = event.clientY;
  const fromX = instance.x;
  const fromY = instance.y;
  const move = (e) => {
    instance.x = Math.max(0, fromX + e.clientX - startX);
    instance.y = Math.max(0, fromY + e.clientY - startY);
    instance.element.style.left = `${instance.x}px`;
    instance.element.style.top = `${instance.y}px`;
    drawCables();
  };
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

// ---------------------------------------------------------------------------------------------------------
// Cables

// Every connection as the cables it makes: "a.* -> b.*" is a cable per output of a whose label an input of
// b has.
function expandedCables() {
  const cables = [];
  state.connections.forEach((c, index) => {
    if (c.fromPin !== '*') {
      cables.push({ ...c, index, all: false });
      return;
    }
    const from = instanceById(c.from);
    const to = instanceById(c.to);
    if (!from || !to) return;
    const inputs = new Set(pinsOf(to).filter((p) => p.direction !== 'out').map((p) => p.label));
    for (const pin of pinsOf(from)) {
      if (pin.direction === 'out' && inputs.has(pin.label))
        cables.push({ from: c.from, fromPin: pin.label, to: c.to, toPin: pin.label, index, all: true });
    }
  });
  return cables;
}

function dotCentre(id, label, side) {
  const instance = instanceById(id);
  if (!instance) return null;
  const dot = instance.element.querySelector(`.dot[data-side="${side}"][data-pin-label="${CSS.escape(label)}"]`);
  if (!dot) return null;
  const canvas = $('#canvas');
  const box = dot.getBoundingClientRect();
  const frame = canvas.getBoundingClientRect();
  return { x: box.left + box.width / 2 - frame.left + canvas.scrollLeft, y: box.top + box.height / 2 - frame.top + canvas.scrollTop };
}

function cablePath(a, b) {
  const bend = Math.max(40, Math.abs(b.x - a.x) / 2);
  return `M ${a.x} ${a.y} C ${a.x + bend} ${a.y}, ${b.x - bend} ${b.y}, ${b.x} ${b.y}`;
}

function drawCables() {
  const svg = $('#cables');
  for (const old of svg.querySelectorAll('path:not(.pending)')) old.remove();
  for (const cable of expandedCables()) {
    const a = dotCentre(cable.from, cable.fromPin, 'out');
    const b = dotCentre(cable.to, cable.toPin, 'in');
    if (!a || !b) continue;
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', cablePath(a, b));
    path.setAttribute('stroke', CABLE_COLOURS[cable.index % CABLE_COLOURS.length]);
    path.setAttribute('class', cable.all ? 'all' : '');
    path.dataset.connection = `${pinName(cable.from, cable.all ? '*' : cable.fromPin)} -> ${pinName(cable.to, cable.all ? '*' : cable.toPin)}`;
    const title = document.createElementNS(SVG, 'title');
    title.textContent = `${path.dataset.connection} (click to remove)`;
    path.append(title);
    path.addEventListener('click', () => {
      state.connections.splice(cable.index, 1);
      redraw();
      scheduleCheck();
    });
    svg.append(path);
  }
}

function startCable(event, instance, label) {
  event.preventDefault();
  event.stopPropagation();
  const svg = $('#cables');
  const pending = document.createElementNS(SVG, 'path');
  pending.setAttribute('class', 'pending');
  pending.setAttribute('stroke', '#ffffff');
  svg.append(pending);
  const start = label === '*' ? starCentre(instance, 'out') : dotCentre(instance.id, label, 'out');
  const canvas = $('#canvas');
  const move = (e) => {
    const frame = canvas.getBoundingClientRect();
    pending.setAttribute('d', cablePath(start, { x: e.clientX - frame.left + canvas.scrollLeft, y: e.clientY - frame.top + canvas.scrollTop }));
  };
  const up = (e) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    pending.remove();
    const target = document.elementFromPoint(e.clientX, e.clientY);
    const dot = target && target.closest('.dot');
    if (!dot) return;
    const to = Number(dot.dataset.id);
    if (label === '*' && dot.dataset.star === 'in') {
      state.connections.push({ from: instance.id, fromPin: '*', to, toPin: '*' });
    } else if (label !== '*' && dot.dataset.side === 'in') {
      state.connections.push({ from: instance.id, fromPin: label, to, toPin: dot.dataset.pinLabel });
    } else {
      say(label === '*' ? 'a * cable goes from * to the * of another module' : 'a cable goes from an output to an input', 'error');
      return;
    }
    redraw();
    scheduleCheck();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

function starCentre(instance, side) {
  const star = instance.element.querySelector(`.star[data-star="${side}"]`);
  const canvas = $('#canvas');
  const box = star.getBoundingClientRect();
  const frame = canvas.getBoundingClientRect();
  return { x: box.left + box.width / 2 - frame.left + canvas.scrollLeft, y: box.top + box.height / 2 - frame.top + canvas.scrollTop };
}

function redraw() {
  for (const instance of state.instances) refreshInstance(instance);
  drawCables();
  renderOutputs();
  renderEvents();
}

// ---------------------------------------------------------------------------------------------------------
// Panels: the module's own painting from the host, and the drag replayed as `tfhost panel --drag`

function panelView(instance) {
  const canvas = make('canvas', { width: PANEL_SIZE, height: PANEL_SIZE, class: 'panel-canvas', 'data-panel': instance.name });
  const curve = document.createElementNS(SVG, 'svg');
  curve.setAttribute('width', PANEL_SIZE);
  curve.setAttribute('height', PANEL_SIZE);
  curve.setAttribute('viewBox', `0 0 ${PANEL_SIZE} ${PANEL_SIZE}`);
  const caption = make('div', { class: 'explain' });
  const command = make('div', { class: 'panel-command' });
  instance.panel = { canvas, curve, caption, command };
  let path = null;
  const at = (e) => [Math.round(e.offsetX), Math.round(e.offsetY)];
  canvas.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    canvas.setPointerCapture(e.pointerId);
    path = [at(e)];
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!path) return;
    const point = at(e);
    const last = path[path.length - 1];
    if (point[0] !== last[0] || point[1] !== last[1]) path.push(point);
  });
  canvas.addEventListener('pointerup', (e) => {
    if (!path) return;
    const point = at(e);
    const last = path[path.length - 1];
    if (point[0] !== last[0] || point[1] !== last[1]) path.push(point);
    const drag = path.length === 1 ? [path[0], path[0]] : path;
    path = null;
    paintPanel(instance, drag);
  });
  setTimeout(() => paintPanel(instance), 0);
  return [make('div', { class: 'panel-view' }, canvas, make('div', {}, curve, caption)), command];
}

async function paintPanel(instance, drag) {
  if (!instance.panel) return;
  const before = typeof instance.values.shape === 'string' ? instance.values.shape : null;
  const request = { module: instance.module, width: PANEL_SIZE, height: PANEL_SIZE };
  if (before !== null) request.shape = before;
  if (drag) request.drag = drag;
  const answer = await api('panel', request);
  if (answer.error) {
    say(answer.error, 'error');
    return;
  }
  const bytes = Uint8ClampedArray.from(atob(answer.rgba), (c) => c.charCodeAt(0));
  instance.panel.canvas.getContext('2d').putImageData(new ImageData(bytes, answer.width, answer.height), 0, 0);
  drawExplanation(instance.panel, answer.explain);
  if (drag) {
    const shape = before !== null ? ` --shape '${before}'` : '';
    instance.panel.command.textContent =
      `tfhost panel ${instance.module}${shape} --drag ${drag.map((p) => p.join(',')).join(':')} → ${answer.shape}`;
    instance.values.shape = answer.shape;
    const entry = instance.element.querySelector('[data-pin="shape"]');
    if (entry) entry.value = answer.shape;
    scheduleCheck();
  }
}

function drawExplanation(panel, explain) {
  const svg = panel.curve;
  svg.replaceChildren();
  panel.caption.textContent = '';
  if (!explain) return;
  const points = explain.points;
  if (points.length === 0) return;
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const [x0, x1] = [Math.min(...xs), Math.max(...xs)];
  let [y0, y1] = [Math.min(...ys), Math.max(...ys)];
  if (y1 - y0 < 1e-9) [y0, y1] = [y0 - 1, y1 + 1];
  const sx = (x) => 10 + (x - x0) / (x1 - x0 || 1) * (PANEL_SIZE - 20);
  const sy = (y) => PANEL_SIZE - 10 - (y - y0) / (y1 - y0) * (PANEL_SIZE - 20);
  const axis = document.createElementNS(SVG, 'path');
  axis.setAttribute('d', `M 10 ${sy(Math.min(Math.max(0, y0), y1))} H ${PANEL_SIZE - 10} M ${sx(Math.min(Math.max(0, x0), x1))} 10 V ${PANEL_SIZE - 10}`);
  axis.setAttribute('stroke', '#3a4048');
  svg.append(axis);
  const line = document.createElementNS(SVG, 'polyline');
  line.setAttribute('points', points.map(([x, y]) => `${sx(x).toFixed(1)},${sy(y).toFixed(1)}`).join(' '));
  line.setAttribute('fill', 'none');
  line.setAttribute('stroke', '#e0a040');
  line.setAttribute('stroke-width', '2');
  svg.append(line);
  panel.caption.textContent = `${explain.title}: ${explain.y_label} against ${explain.x_label}`;
}

// ---------------------------------------------------------------------------------------------------------
// Outputs and the timeline

function renderOutputs() {
  const list = $('#outputs');
  list.replaceChildren(...state.outputs.map((output, index) => make('li', {}, pinName(output.id, output.pin), ' ',
    make('button', { title: 'Remove', onclick: () => {
      state.outputs.splice(index, 1);
      redraw();
      scheduleCheck();
    } }, '×'))));
}

function settablePins() {
  const pins = [];
  for (const instance of state.instances) {
    for (const pin of pinsOf(instance)) if (pin.direction !== 'out') pins.push({ id: instance.id, pin: pin.label });
  }
  return pins;
}

function renderEvents() {
  const body = $('#events tbody');
  body.replaceChildren();
  state.events.forEach((event, index) => {
    const changed = () => scheduleCheck();
    const remove = make('button', { title: 'Remove', onclick: () => {
      state.events.splice(index, 1);
      renderEvents();
      scheduleCheck();
    } }, '×');
    if (event.kind === 'other') {
      body.append(make('tr', {}, make('td', { colspan: 5 }, JSON.stringify(event.raw)), make('td', {}, remove)));
      return;
    }
    const at = make('input', { value: event.at, 'aria-label': 'event time', class: 'event-at' });
    at.addEventListener('change', () => { event.at = at.value; changed(); });
    const kind = make('select', { 'aria-label': 'event kind', class: 'event-kind' },
      make('option', { value: 'set' }, 'set'), make('option', { value: 'ramp' }, 'ramp'), make('option', { value: 'tempo' }, 'tempo'));
    kind.value = event.kind === 'tempo' ? 'tempo' : String(event.ramp ?? '') !== '' ? 'ramp' : 'set';
    kind.addEventListener('change', () => {
      event.kind = kind.value === 'tempo' ? 'tempo' : 'set';
      if (kind.value === 'ramp' && String(event.ramp ?? '') === '') event.ramp = '1';
      if (kind.value === 'set') event.ramp = '';
      renderEvents();
      changed();
    });
    let target = make('span', {}, 'bpm');
    if (event.kind === 'set') {
      target = make('select', { 'aria-label': 'event pin', class: 'event-pin' }, make('option', { value: '' }, '(pin)'),
        ...settablePins().map((p) => make('option', { value: `${p.id}:${p.pin}` }, pinName(p.id, p.pin))));
      target.value = event.target ? `${event.target.id}:${event.target.pin}` : '';
      target.addEventListener('change', () => {
        const colon = target.value.indexOf(':');
        event.target = colon > 0 ? { id: Number(target.value.slice(0, colon)), pin: target.value.slice(colon + 1) } : null;
        changed();
      });
    }
    const value = make('input', { value: event.value ?? '', 'aria-label': 'event value', class: 'event-value' });
    value.addEventListener('change', () => { event.value = value.value; changed(); });
    const ramp = make('input', { value: event.ramp ?? '', 'aria-label': 'event ramp', class: 'event-ramp',
      disabled: event.kind === 'tempo' || kind.value === 'set' });
    ramp.addEventListener('change', () => { event.ramp = ramp.value; changed(); });
    body.append(make('tr', {}, make('td', {}, at), make('td', {}, kind), make('td', {}, target), make('td', {}, value),
      make('td', {}, ramp), make('td', {}, remove)));
  });
}

// ---------------------------------------------------------------------------------------------------------
// Files and sound

async function refreshFiles() {
  const answer = await api('files');
  if (answer.error) return;
  const open = $('#open');
  open.replaceChildren(make('option', { value: '' }, 'Open…'), ...answer.patches.map((name) => make('option', { value: name }, name)));
}

async function openPatch(name) {
  const answer = await api(`patch?name=${encodeURIComponent(name)}`);
  if (answer.error) {
    say(answer.error, 'error');
    return;
  }
  try {
    loadPatch(answer.text);
  } catch (error) {
    say(`${name}: ${error.message}`, 'error');
    return;
  }
  $('#patch-name').value = name;
  await check();
}

// A check still to come would overwrite what a save, render or play says: the server's answer covers it.
function cancelCheck() {
  clearTimeout(state.checkTimer);
  ++state.checkSerial;
}

async function save() {
  cancelCheck();
  const answer = await api('save', { name: patchName(), text: patchText() });
  if (answer.error) {
    showVerdict(answer);
    return;
  }
  say(`saved ${answer.name}`, 'ok');
  refreshFiles();
}

async function render() {
  cancelCheck();
  say('rendering…', 'ok');
  $('#render').disabled = true;
  try {
    const answer = await api('render', { name: patchName(), text: patchText() });
    if (answer.error) {
      showVerdict(answer);
      return;
    }
    const wav = Uint8Array.from(atob(answer.wav), (c) => c.charCodeAt(0));
    const audio = $('#audio');
    if (audio.src.startsWith('blob:')) URL.revokeObjectURL(audio.src);
    audio.src = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
    $('#plot').src = `data:image/png;base64,${answer.plot}`;
    $('#render-log').textContent = answer.log || '';
    say(`rendered ${patchName()}: ${answer.channels} channel(s), ${answer.frames} frames`, 'ok');
    document.body.dataset.rendered = String(Number(document.body.dataset.rendered || 0) + 1);
  } finally {
    $('#render').disabled = false;
  }
}

function showPlay(answer) {
  state.playing = Boolean(answer.running);
  $('#play').textContent = state.playing ? 'Stop' : 'Play';
  $('#play').classList.toggle('on', state.playing);
  $('#play-status').textContent = answer.status || (answer.playing ? 'playing' : '');
  $('#play-log').textContent = (answer.lines || []).join('\n');
  if (!state.playing) {
    clearInterval(state.playTimer);
    state.playTimer = 0;
    if (answer.exit_code !== undefined && answer.exit_code !== 0) say((answer.lines || []).join('\n'), 'error');
  }
}

async function play() {
  if (state.playing) {
    showPlay(await api('play/stop', {}));
    return;
  }
  cancelCheck();
  const answer = await api('play/start', { name: patchName(), text: patchText() });
  if (answer.error) {
    showVerdict(answer);
    return;
  }
  showPlay(answer);
  if (state.playing) {
    say(`playing ${patchName()} through JACK`, 'ok');
    state.playTimer = setInterval(async () => showPlay(await api('play/status')), 700);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The palette and start

function buildPalette() {
  const list = $('#module-list');
  for (const module of state.modules) {
    const pins = module.pins.map((pin) => make('li', {}, `${pin.direction === 'out' ? '→' : '←'} ${pin.label}`,
      pin.means && pin.means.unit ? ` [${pin.means.unit}]` : '', pin.type !== 'audio' ? ` (${pin.type})` : ''));
    const item = make('li', { draggable: 'true', 'data-module': module.deliverable, title: module.about },
      make('b', {}, module.deliverable), make('div', { class: 'about' }, module.about.split('\n')[0]),
      make('details', {}, make('summary', {}, `${module.pins.length} pins`), make('ul', {}, ...pins)));
    item.addEventListener('dragstart', (event) => {
      event.dataTransfer.setData('text/x-tfhost-module', module.deliverable);
      event.dataTransfer.effectAllowed = 'copy';
    });
    list.append(item);
  }
  const canvas = $('#canvas');
  canvas.addEventListener('dragover', (event) => {
    if (event.dataTransfer.types.includes('text/x-tfhost-module')) event.preventDefault();
  });
  canvas.addEventListener('drop', (event) => {
    const deliverable = event.dataTransfer.getData('text/x-tfhost-module');
    if (!deliverable) return;
    event.preventDefault();
    const frame = canvas.getBoundingClientRect();
    const instance = addInstance(deliverable, Math.max(0, event.clientX - frame.left + canvas.scrollLeft - 20),
      Math.max(0, event.clientY - frame.top + canvas.scrollTop - 10));
    refreshInstance(instance);
    redraw();
    scheduleCheck();
  });
}

async function start() {
  if (!token) {
    say('Open the address that tfhost serve printed: it carries the token of this run.', 'error');
    return;
  }
  const modules = await api('modules');
  if (modules.error) {
    say(modules.error, 'error');
    return;
  }
  state.modules = modules;
  for (const module of modules) state.byDeliverable.set(module.deliverable, module);
  buildPalette();
  $('#new').addEventListener('click', () => {
    clearPatch();
    $('#patch-name').value = 'untitled.json';
    $('#empty-hint').hidden = false;
    redraw();
    say('a new patch', 'ok');
  });
  $('#open').addEventListener('change', (event) => {
    if (event.target.value) openPatch(event.target.value);
    event.target.value = '';
  });
  $('#save').addEventListener('click', save);
  $('#render').addEventListener('click', render);
  $('#play').addEventListener('click', play);
  $('#add-event').addEventListener('click', () => {
    state.events.push({ kind: 'set', at: '0', target: null, value: '', ramp: '' });
    renderEvents();
  });
  for (const selector of ['#seconds', '#sample-rate', '#block-size', '#tempo']) $(selector).addEventListener('change', scheduleCheck);
  $('#canvas').addEventListener('scroll', drawCables);
  window.addEventListener('resize', drawCables);
  await refreshFiles();
  if (query.get('patch')) await openPatch(query.get('patch'));
  else say('Drag modules from the left onto the canvas, or open a patch.', 'ok');
  document.body.dataset.ready = 'true';
}

start();
