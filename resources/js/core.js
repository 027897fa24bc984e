'use strict';
// Velumo's page: the main page in the window and, with ?mini=1, the compact page in the panel.
// It talks to the host with post({op, ...}) and hears back through window.velumoNative.
// The scripts share one global scope and load in the order index.html gives; this one first.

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

function toast(text, error = false) {
  const t = el('div', {className: 'toast' + (error ? ' error' : ''), textContent: text});
  $('toasts').append(t);
  setTimeout(() => t.remove(), error ? 6000 : 3500);
}

function empty(list, text) { list.append(el('li', {className: 'empty', textContent: text})); }

function formatDate(iso) {
  if (!iso) return '';
  const d = new Date(iso + 'T00:00:00');
  return d.toLocaleDateString('es-ES', {weekday: 'short', day: 'numeric', month: 'short'});
}

function formatSize(bytes) {
  if (bytes < 1024) return bytes + ' B';
  const units = ['KB', 'MB', 'GB'];
  let v = bytes / 1024, i = 0;
  while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
  return v.toLocaleString('es-ES', {maximumFractionDigits: 1}) + ' ' + units[i];
}

// ---- Theme ----

function applyTheme() {
  const theme = store.get('velumo.tema', 'sistema');
  const dark = theme === 'oscuro' || (theme === 'sistema' && matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.className = dark ? 'oscuro' : '';
  if (isMini) post({op: 'look', dark});
}

// ---- Navigation ----

function show(view) {
  if (!$(view)) return;
  for (const s of document.querySelectorAll('.view')) s.hidden = s.id !== view;
  for (const b of document.querySelectorAll('.nav')) {
    if (b.dataset.view === view) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  if (view === 'archivos') post({op: 'filesList'});
  if (view === 'ajustes') { post({op: 'loginStatus'}); post({op: 'mailAccounts'}); }
  if (view === 'correo') askMail();
  if (view === 'asistente') post({op: 'aiStatus'});
  if (view === 'agenda') post({op: 'sync'});
}
