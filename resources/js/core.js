'use strict';
// Velumo's page: the main page in the window and, with ?mini=1, the compact page in the panel.
// It talks to the host with post({op, ...}) and hears back through window.velumoNative, whose
// table (host.js) each section fills with the push keys it handles (onHost).
// The scripts share one global scope and load in the order index.html gives: this one first,
// host.js next, then one script per section, each with its state, its pushes and its wire…();
// main.js last, which only starts things.

const isMini = new URLSearchParams(location.search).get('mini') === '1';
const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  for (const c of children) e.append(c);
  return e;
};

function post(message) {
  try { window.webkit.messageHandlers.velumo.postMessage(message); } catch (e) { /* outside Velumo */ }
}

// ---- Data kept in the page's storage (the host saves it to disk) ----

const store = {
  get(key, fallback) {
    try { const v = localStorage.getItem(key); return v === null ? fallback : JSON.parse(v); } catch (e) { return fallback; }
  },
  set(key, value) {
    localStorage.setItem(key, JSON.stringify(value));
    post({op: 'changed'});  // the other page reloads what it shows
  },
};
const newId = () => Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
const today = (d = new Date()) => {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// ---- Feedback ----

// A short message; with `action` ({label, run}) it offers a button for a while ("Deshacer").
function toast(text, error = false, action = null) {
  const t = el('div', {className: 'toast' + (error ? ' error' : ''), textContent: text});
  if (action) {
    const b = el('button', {type: 'button', className: 'toast-action', textContent: action.label});
    b.addEventListener('click', () => { t.remove(); action.run(); });
    t.append(' · ', b);
  }
  $('toasts').append(t);
  setTimeout(() => t.remove(), action ? 8000 : error ? 6000 : 3500);
}

// Takes the item out of the stored list at once; "Deshacer", for a few seconds, puts it back in
// its place.
function removeWithUndo(key, item, text) {
  const all = store.get(key, []), at = all.findIndex((x) => x.id === item.id);
  store.set(key, all.filter((x) => x.id !== item.id));
  render();
  toast(text, false, {label: 'Deshacer', run: () => {
    const now = store.get(key, []);
    now.splice(Math.min(at, now.length), 0, item);
    store.set(key, now);
    render();
  }});
}

const addDays = (iso, n) => { const d = new Date(iso + 'T00:00:00'); d.setDate(d.getDate() + n); return today(d); };

// A date as people type it: 23/12/2026, 23-12-26, 23122026, 23/12 (this year), 2026-12-23,
// "hoy", "mañana". The ISO date, or null.
function parseTypedDate(text) {
  const t = text.trim().toLowerCase();
  if (t === 'hoy') return today();
  if (t === 'mañana') return addDays(today(), 1);
  let y, m, d;
  let r;
  if ((r = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t))) [, y, m, d] = r;
  else if ((r = /^(\d{1,2})[/.-](\d{1,2})(?:[/.-](\d{2}|\d{4}))?$/.exec(t))) [, d, m, y] = r;
  else if ((r = /^(\d{2})(\d{2})(\d{4}|\d{2})?$/.exec(t))) [, d, m, y] = r;
  else return null;
  y = y === undefined ? new Date().getFullYear() : Number(y) < 100 ? 2000 + Number(y) : Number(y);
  const date = new Date(y, Number(m) - 1, Number(d));
  if (date.getFullYear() !== y || date.getMonth() !== Number(m) - 1 || date.getDate() !== Number(d)) return null;
  return today(date);
}

const typedDate = (iso) => { const [y, m, d] = iso.split('-'); return `${d}/${m}/${y}`; };

function empty(list, text) { list.append(el('li', {className: 'empty', textContent: text})); }

function formatDate(iso) {
  if (!iso) return '';
  const d = new Date(iso + 'T00:00:00');
  return d.toLocaleDateString('es-ES', {weekday: 'short', day: 'numeric', month: 'short'});
}

// Sizes the Spanish way: "786 bytes", "1,2 MB".
function formatSize(bytes) {
  if (bytes < 1024) return bytes === 1 ? '1 byte' : `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024, i = 0;
  while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
  return v.toLocaleString('es-ES', {maximumFractionDigits: 1}) + ' ' + units[i];
}

// ---- Searching without accents ----

// Text for searching without accents or case ("Peña" matches "pena"), and for each of its
// characters where it was in the original, to mark the match there.
function fold(text) {
  let folded = '';
  const at = [];
  let i = 0;
  for (const ch of text) {
    const f = ch.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
    for (let k = 0; k < f.length; k++) at.push(i);
    folded += f;
    i += ch.length;
  }
  at.push(i);
  return {folded, at};
}

const searchWords = (q) => fold(q.trim()).folded.split(/\s+/).filter(Boolean);

// The ranges of `text` where the words are, in order, not overlapping.
function matches(text, words) {
  const {folded, at} = fold(text);
  const ranges = [];
  for (const w of words)
    for (let i = folded.indexOf(w); i >= 0; i = folded.indexOf(w, i + w.length)) ranges.push([at[i], at[i + w.length]]);
  ranges.sort((x, y) => x[0] - y[0]);
  return ranges.filter((r, i) => i === 0 || r[0] >= ranges[i - 1][1]);
}

// `text` with the words marked.
function marked(text, words) {
  const out = document.createDocumentFragment();
  let from = 0;
  for (const [s, e] of matches(text, words)) {
    out.append(text.slice(from, s), el('mark', {textContent: text.slice(s, e)}));
    from = e;
  }
  out.append(text.slice(from));
  return out;
}

// Folded text for testing whether it holds a search's words (no positions): fast on long texts.
const folded = (text) => (text || '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

// ---- Long lists ----

// A list whose rows are kept by key: a row is made again only when its signature changes, and a
// long list shows its first rows and more when its end comes into view (or "Mostrar más" is
// pressed), so a list of any length costs a page of rows. `moreTag` is the element of "Mostrar
// más" (an li in a list, a div in a grid).
class RowList {
  constructor(list, {key, signature, make, page = 100, moreTag = 'li'}) {
    Object.assign(this, {list, key, signature, make, page});
    this.rows = new Map();  // key → {sig, node}
    this.items = [];
    this.limit = page;
    this.emptyText = '';
    this.more = el(moreTag, {className: 'more'});
    const button = el('button', {type: 'button', className: 'small'});
    button.addEventListener('click', () => this.grow());
    this.more.append(button);
    if (typeof IntersectionObserver === 'function')
      new IntersectionObserver((seen) => { if (seen.some((s) => s.isIntersecting)) this.grow(); }).observe(this.more);
  }

  // Shows `items` in their order; `emptyText` when there are none.
  show(items, emptyText = '') {
    this.items = items;
    this.emptyText = emptyText;
    this.draw();
  }

  // Every row is made again, and the list starts from its first page (a new search).
  reset() {
    this.rows = new Map();
    this.limit = this.page;
  }

  // The row of `key` is made again at the next draw (one that a person changed in place).
  forget(key) { this.rows.delete(key); }

  grow() {
    if (this.limit >= this.items.length) return;
    this.limit += this.page;
    this.draw();
  }

  draw() {
    const shown = new Map();
    let at = this.list.firstChild;
    for (const item of this.items.slice(0, this.limit)) {
      let key = this.key(item);
      if (shown.has(key)) key += '\u0000' + shown.size;  // the same key twice: rows of their own
      const sig = this.signature(item);
      let row = this.rows.get(key);
      if (!row || row.sig !== sig) row = {sig, node: this.make(item)};
      shown.set(key, row);
      if (at === row.node) at = at.nextSibling;
      else this.list.insertBefore(row.node, at);
    }
    while (at) { const next = at.nextSibling; at.remove(); at = next; }
    this.rows = shown;
    if (!this.items.length && this.emptyText) empty(this.list, this.emptyText);
    const left = this.items.length - shown.size;
    if (left > 0) {
      this.more.firstChild.textContent = `Mostrar ${Math.min(left, this.page)} más (quedan ${left})`;
      this.list.append(this.more);
    }
  }
}

// ---- Files and links ----

// Files picked or dropped in the page, for the host (which takes Base64).
function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).split(',')[1] || '');
    r.onerror = reject;
    r.readAsDataURL(file);
  });
}

// The host opens https addresses only: an http one opens as https, and the page says so.
function openSaved(url) {
  if (/^http:\/\//i.test(url)) {
    toast('Abro la versión segura (https) de este enlace');
    url = 'https://' + url.slice(7);
  }
  post({op: 'openURL', url});
}

// ---- Theme ----

function applyTheme() {
  const theme = store.get('velumo.tema', 'sistema');
  const dark = theme === 'oscuro' || (theme === 'sistema' && matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.className = dark ? 'oscuro' : '';
  post({op: 'look', dark});  // the panel's own look; the main page's first frame next time
}

// ---- Drawing what the stored data holds ----

// Each section adds what it draws from the stored data and the last agenda, for the main page
// or the mini page; render() draws them all, after any change.
const renderers = {main: [], mini: []};
function onRender(draw, page = 'main') { renderers[page].push(draw); }
function render() {
  for (const draw of renderers[isMini ? 'mini' : 'main']) draw();
}

// ---- Navigation ----

// What a section does each time it is shown (ask the host for what it lists, draw it).
const shownHooks = new Map();  // view → [function]
function onShown(view, run) {
  if (!shownHooks.has(view)) shownHooks.set(view, []);
  shownHooks.get(view).push(run);
}

function show(view) {
  if (!$(view)) return;
  for (const s of document.querySelectorAll('.view')) s.hidden = s.id !== view;
  for (const b of document.querySelectorAll('.nav')) {
    if (b.dataset.view === view) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  for (const run of shownHooks.get(view) || []) run();
}

// The sidebar, and Ctrl+1 to Ctrl+7: the sections in the order of the sidebar.
function wireNavigation() {
  for (const b of document.querySelectorAll('.nav')) b.addEventListener('click', () => show(b.dataset.view));
  document.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey || !/^[1-7]$/.test(e.key)) return;
    const nav = document.querySelectorAll('.nav')[Number(e.key) - 1];
    if (!nav) return;
    e.preventDefault();
    show(nav.dataset.view);
    nav.focus();
  });
}

// Nothing dropped on the window replaces the page (the engine would show a dropped file or link in
// its place); plain text still drops into fields. Files dropped from another program are the
// host's: it asks dropTarget (host.js) where they fell and copies them.
function wireDrops() {
  const text = (types) => types.includes('text/plain') && !types.includes('Files') && !types.includes('text/uri-list');
  const keeps = (e) => !(text(e.dataTransfer.types) && e.target.closest?.('input, textarea, [contenteditable]'));
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (e) => { if (keeps(e)) e.preventDefault(); });
}
