'use strict';
// Velumo's page: the main page in the window and, with ?mini=1, the compact page in the panel.
// It talks to the host with post({op, ...}) and hears back through window.velumoNative.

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

// ---- Agenda ----

let agenda = {events: [], reminders: [], calendars: []};

function renderAgenda() {
  const events = $('events'); events.replaceChildren();
  const upcoming = agenda.events.filter((e) => e.date >= today()).slice(0, 50);
  if (!upcoming.length) empty(events, 'No hay eventos próximos.');
  for (const e of upcoming) {
    events.append(el('li', {},
      el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
      el('span', {className: 'grow', textContent: e.title || 'Sin título'}),
      el('span', {className: 'meta', textContent: `${formatDate(e.date)} ${e.time || 'todo el día'}${e.place ? ' · ' + e.place : ''}`}),
      e.place ? el('button', {type: 'button', className: 'small', textContent: 'Ver lugar',
        title: 'Ver ' + e.place + ' en el mapa', onclick: () => { $('event-form').place.value = e.place; findPlace(e.place); }}) : ''));
  }
  const reminders = $('reminders'); reminders.replaceChildren();
  if (!agenda.reminders.length) empty(reminders, 'No hay recordatorios pendientes.');
  for (const r of agenda.reminders) reminders.append(reminderItem(r));
}

// ---- Places: a typed place looked up on the map, kept by its text for the events that use it ----

const placeAsked = new Map();  // req → the text asked
let placeShown = null;         // the place on the card

function places() { return store.get('velumo.lugares', {}); }

function findPlace(text) {
  const q = text.trim();
  if (!q) { toast('Escribe primero un lugar', true); return; }
  const known = places()[q];
  if (known) { showPlace(known); return; }
  const req = newId();
  placeAsked.set(req, q);
  $('place-card').hidden = false;
  $('place-status').textContent = 'Buscando «' + q + '» en el mapa…';
  for (const id of ['place-map', 'place-look']) $(id).hidden = true;
  post({op: 'place', q, req, dark: document.documentElement.className === 'oscuro'});
}

function placeFound(r) {
  const q = placeAsked.get(r.req);
  if (q === undefined) return;
  placeAsked.delete(r.req);
  if (r.error) {
    $('place-status').textContent = r.error;
    toast(r.error, true);
    return;
  }
  const place = {q, lat: r.lat, lon: r.lon, name: r.name || q, map: r.map || '', look: r.look || ''};
  store.set('velumo.lugares', {...places(), [q]: place});
  showPlace(place);
}

function showPlace(p) {
  placeShown = p;
  $('place-card').hidden = false;
  $('place-status').textContent = `${p.name} · ${p.lat.toFixed(5)}, ${p.lon.toFixed(5)}`;
  const picture = (id, file, alt) => {
    $(id).hidden = !file;
    if (file) { $(id).src = 'vimg://velumo/' + encodeURIComponent(file); $(id).alt = alt; }
  };
  picture('place-map', p.map, 'Mapa de ' + p.name);
  picture('place-look', p.look, 'Foto a pie de calle de ' + p.name);
}

function placeOp(op) {
  if (placeShown) post({op, lat: placeShown.lat, lon: placeShown.lon, title: placeShown.name});
}

function reminderItem(r) {
  const box = el('input', {type: 'checkbox', title: 'Completar'});
  box.addEventListener('change', () => post({op: 'done', id: r.id}));
  return el('li', {}, box, el('span', {className: 'grow', textContent: r.title || 'Sin título'}),
    el('span', {className: 'meta', textContent: r.date ? formatDate(r.date) : r.list || ''}));
}

// ---- Tasks and notes ----

function tasks() { return store.get('velumo.tareas', []); }

function addTask(text) {
  text = text.trim();
  if (!text) return;
  store.set('velumo.tareas', [...tasks(), {id: newId(), texto: text, hecha: false, fecha: today()}]);
  render();
}

function taskItem(t, compact) {
  const box = el('input', {type: 'checkbox', checked: t.hecha, title: 'Hecha'});
  box.addEventListener('change', () => {
    store.set('velumo.tareas', tasks().map((x) => x.id === t.id ? {...x, hecha: box.checked} : x));
    render();
  });
  const li = el('li', {className: t.hecha ? 'done' : ''}, box, el('span', {className: 'grow', textContent: t.texto}));
  if (!compact) {
    const del = el('button', {className: 'icon-button', textContent: '✕', title: 'Borrar tarea'});
    del.addEventListener('click', () => { store.set('velumo.tareas', tasks().filter((x) => x.id !== t.id)); render(); });
    li.append(del);
  }
  return li;
}

function renderTasks() {
  const list = $('tasks'); list.replaceChildren();
  const all = tasks();
  if (!all.length) empty(list, 'No hay tareas. ¡Todo hecho!');
  for (const t of [...all.filter((t) => !t.hecha), ...all.filter((t) => t.hecha)]) list.append(taskItem(t, false));
}

function notes() { return store.get('velumo.notas', []); }

function renderNotes() {
  const list = $('notes'); list.replaceChildren();
  const all = notes();
  if (!all.length) empty(list, 'Aún no hay notas.');
  for (const n of all) {
    const del = el('button', {className: 'icon-button', textContent: '✕', title: 'Borrar nota'});
    del.addEventListener('click', () => { store.set('velumo.notas', notes().filter((x) => x.id !== n.id)); render(); });
    const open = el('span', {className: 'grow', textContent: n.titulo || 'Sin título', tabIndex: 0});
    open.addEventListener('click', () => { $('note-title').value = n.titulo; $('note-body').value = n.cuerpo; $('note-title').dataset.id = n.id; });
    const meta = formatDate(n.fecha) + (n.origen ? ' · ' + n.origen : '');
    list.append(el('li', {}, open, el('span', {className: 'meta', textContent: meta}), del));
  }
}

// ---- Notes import: folders of the desktop's note apps, and what changed since the last time ----

// Per folder id, the moment (seconds) of its last import.
const imported = () => store.get('velumo.importacion', {});
let importAsked = null;  // {folders, at} of the request under way

function openImport() {
  $('import').hidden = false;
  $('import-status').textContent = 'Buscando carpetas de notas…';
  $('import-folders').replaceChildren();
  post({op: 'noteFolders'});
}

function renderImportFolders(folders) {
  const list = $('import-folders'); list.replaceChildren();
  $('import-status').textContent = folders.length ? 'Elige las carpetas que quieres traer.' : 'No he encontrado carpetas de notas.';
  const last = imported();
  for (const f of folders) {
    const box = el('input', {type: 'checkbox', value: f.id, checked: f.id in last});
    const when = f.id in last ? ' · importada antes' : '';
    list.append(el('li', {}, el('label', {className: 'switch grow'}, box, `${f.name} (${f.account})`),
      el('span', {className: 'meta', textContent: `${f.count} ${f.count === 1 ? 'nota' : 'notas'}${when}`})));
  }
}

function startImport() {
  const chosen = [...$('import-folders').querySelectorAll('input:checked')].map((b) => b.value);
  if (!chosen.length) { $('import-status').textContent = 'Elige al menos una carpeta.'; return; }
  const last = imported();
  // Folders never imported come whole; the others, what changed since their last import.
  const since = chosen.every((id) => id in last) ? Math.min(...chosen.map((id) => last[id])) : 0;
  importAsked = {folders: chosen, at: Date.now() / 1000};
  $('import-status').textContent = 'Importando…';
  post({op: 'notes', folders: chosen, since});
}

function mergeImported(records) {
  const all = notes();
  let added = 0, updated = 0;
  for (const r of records) {
    const note = {titulo: r.title || 'Sin título', cuerpo: r.body || '', fecha: r.updated ? today(new Date(r.updated)) : today(), fuente: r.id, origen: r.folder};
    const i = all.findIndex((n) => n.fuente === r.id);
    if (i >= 0) { all[i] = {...all[i], ...note}; updated++; } else { all.unshift({id: newId(), ...note}); added++; }
  }
  store.set('velumo.notas', all);
  if (importAsked) {
    const last = imported();
    for (const id of importAsked.folders) last[id] = importAsked.at;
    store.set('velumo.importacion', last);
    importAsked = null;
  }
  $('import').hidden = true;
  render();
  toast(added || updated ? `Importadas: ${added} nuevas, ${updated} actualizadas` : 'No hay notas nuevas desde la última vez');
}

// ---- Files ----

let files = [];

function renderFiles() {
  const list = $('files'); list.replaceChildren();
  const q = $('files-search').value.trim().toLowerCase();
  const shown = files.filter((f) => !q || f.name.toLowerCase().includes(q) || (f.text || '').toLowerCase().includes(q));
  if (!shown.length) empty(list, q ? 'Ningún archivo coincide con la búsqueda.' : 'No hay archivos. Añade alguno.');
  for (const f of shown) {
    const actions = el('span');
    for (const [label, op, extra] of [['Vista previa', 'fileOpen', {mode: 'ql'}], ['Abrir', 'fileOpen', {}],
                                      ['Mostrar', 'fileReveal', {}], ['A la papelera', 'fileTrash', {}]]) {
      const b = el('button', {className: 'icon-button', textContent: label});
      b.addEventListener('click', () => {
        if (op === 'fileTrash' && !confirm(`¿Mover «${f.name}» a la papelera?`)) return;
        post({op, name: f.name, ...extra});
      });
      actions.append(b);
    }
    const info = el('span', {className: 'grow'}, el('div', {textContent: f.name}));
    if (f.text) info.append(el('div', {className: 'snippet', textContent: f.text.slice(0, 160)}));
    list.append(el('li', {}, info,
      el('span', {className: 'meta', textContent: `${formatSize(f.size)} · ${new Date(f.mod).toLocaleDateString('es-ES')}`}), actions));
  }
}

function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result).split(',')[1] || '');
    r.onerror = reject;
    r.readAsDataURL(file);
  });
}

// ---- Inspiration board ----

function board() { return store.get('velumo.tablero', []); }
// The boards (Tableros) besides the main one; items carry the board's id in `tablero` ('' = main).
function boards() { return store.get('velumo.tableros', []); }
let shownBoard = '';

// The capture key offers the boards in its menu: the host hears of every change.
function sendBoards() { post({op: 'clipTargets', list: boards().map((b) => ({id: b.id, title: b.titulo}))}); }

function renderBoardPicker() {
  const pick = $('board-pick');
  if (shownBoard && !boards().some((b) => b.id === shownBoard)) shownBoard = '';
  pick.replaceChildren(el('option', {value: '', textContent: 'Inspiración'}),
    ...boards().map((b) => el('option', {value: b.id, textContent: b.titulo})));
  pick.value = shownBoard;
  $('board-delete').hidden = !shownBoard;
}
const pending = new Map();  // req → what to do with the answer

function renderBoard() {
  renderBoardPicker();
  const grid = $('board'); grid.replaceChildren();
  const all = board().filter((item) => (item.tablero || '') === shownBoard);
  if (!all.length) grid.append(el('p', {className: 'sub', textContent: 'El tablero está vacío: guarda un enlace o pega una imagen.'}));
  for (const item of all) {
    const tile = el('div', {className: 'tile'});
    if (item.archivo) tile.append(el('img', {src: 'vimg://velumo/' + encodeURIComponent(item.archivo), alt: item.titulo || 'Imagen guardada'}));
    const body = el('div', {className: 'body'});
    if (item.titulo) body.append(el('strong', {textContent: item.titulo}));
    if (item.desc) body.append(el('div', {textContent: item.desc}));
    if (item.url) {
      const a = el('a', {href: '#', textContent: item.url});
      a.addEventListener('click', (e) => { e.preventDefault(); post({op: 'openURL', url: item.url}); });
      body.append(a);
    }
    const del = el('button', {className: 'icon-button', textContent: 'Quitar'});
    del.addEventListener('click', () => { store.set('velumo.tablero', board().filter((x) => x.id !== item.id)); render(); });
    tile.append(body, el('div', {className: 'actions'}, del));
    grid.append(tile);
  }
}

function saveImageFile(file) {
  const ext = (file.type.split('/')[1] || 'jpg').replace('jpeg', 'jpg');
  readAsBase64(file).then((b64) => {
    const req = newId();
    pending.set(req, {kind: 'image', tablero: shownBoard});
    post({op: 'imgSave', req, b64, ext});
  });
}

// ---- Mini page ----

function renderMini() {
  $('mini-date').textContent = new Date().toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'});
  const events = $('mini-events'); events.replaceChildren();
  const todays = agenda.events.filter((e) => e.date === today());
  if (!todays.length) empty(events, 'No hay eventos hoy.');
  for (const e of todays) events.append(el('li', {}, el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
    el('span', {className: 'grow', textContent: e.title || 'Sin título'}), el('span', {className: 'meta', textContent: e.time || 'todo el día'})));
  const list = $('mini-tasks'); list.replaceChildren();
  const open = tasks().filter((t) => !t.hecha);
  if (!open.length) empty(list, 'No hay tareas pendientes.');
  for (const t of open.slice(0, 8)) list.append(taskItem(t, true));
  requestAnimationFrame(() => post({op: 'size', h: Math.ceil($('mini').getBoundingClientRect().height) + 4}));
}

// ---- Assistant: the page writes the prompt with the agenda it wants the model to use ----

let aiNext = 1;
const aiShown = new Map();  // rid → the answer's element

function agendaForPrompt() {
  const events = agenda.events.filter((e) => e.date >= today()).slice(0, 60)
    .map((e) => `- ${e.date} ${e.time || 'todo el día'}: ${e.title || 'Sin título'}${e.place ? ' (' + e.place + ')' : ''}`);
  const reminders = agenda.reminders.slice(0, 40).map((r) => `- ${r.title || 'Sin título'}${r.date ? ' (para el ' + r.date + ')' : ''}`);
  const open = tasks().filter((t) => !t.hecha).slice(0, 40).map((t) => `- ${t.texto}`);
  return `Hoy es ${today()}.\nEventos próximos:\n${events.join('\n') || '- ninguno'}\n` +
    `Recordatorios:\n${reminders.join('\n') || '- ninguno'}\nTareas pendientes:\n${open.join('\n') || '- ninguna'}`;
}

function askAssistant(question) {
  question = question.trim();
  if (!question) return;
  const rid = aiNext++;
  const answer = el('p', {className: 'answer', textContent: 'Pensando…'});
  $('ai-answers').prepend(el('div', {className: 'card'}, el('strong', {textContent: question}), answer));
  aiShown.set(rid, answer);
  post({op: 'ai', rid, prompt: `${agendaForPrompt()}\n\nPregunta: ${question}`});
}

// ---- Mail ----

let mail = {list: [], accounts: []};
let mailOpen = null;  // the message shown in the reader

// The host's error codes, as a person reads them.
function mailError(code) {
  if (code === 'closed') return 'No puedo conectar con el servidor de correo';
  if (code === 'perm') return 'Falta la contraseña o no es correcta';
  if (!code || code === 'error') return 'No se ha podido leer el correo';
  return code;
}

function askMail() {
  $('mail-status').textContent = 'Buscando mensajes…';
  post({op: 'mailList', n: 40});
}

function formatMailDate(ms) {
  if (!ms) return 'sin fecha';
  const d = new Date(ms), now = new Date();
  return d.toDateString() === now.toDateString()
    ? d.toLocaleTimeString('es-ES', {hour: '2-digit', minute: '2-digit'})
    : d.toLocaleDateString('es-ES', {day: 'numeric', month: 'short', year: d.getFullYear() === now.getFullYear() ? undefined : 'numeric'});
}

function senderName(from) {
  const m = /^(.*?)\s*<[^>]*>$/.exec(from || '');
  return (m && m[1].replace(/^"|"$/g, '')) || from || 'Sin remitente';
}

function renderMail() {
  const list = $('mail-list'); list.replaceChildren();
  const several = mail.accounts.length > 1;
  if (!mail.list.length) empty(list, mail.accounts.length ? 'No hay mensajes.' : 'No hay cuentas de correo. Añade una en Ajustes.');
  for (const m of mail.list) {
    const li = el('li', {className: 'mail-item' + (m.read ? '' : ' unread') + (mailOpen && mailOpen.id === m.id && mailOpen.acc === m.acc ? ' current' : ''), tabIndex: 0},
      el('span', {className: 'flag', textContent: m.flag ? '★' : '', title: m.flag ? 'Marcado' : ''}),
      el('span', {className: 'grow'},
        el('span', {className: 'from', textContent: senderName(m.from)}),
        el('span', {className: 'subject', textContent: m.subject || 'Sin asunto'})),
      el('span', {className: 'meta', textContent: formatMailDate(m.date) + (several ? ' · ' + m.acc : '')}));
    li.setAttribute('role', 'button');
    li.setAttribute('aria-label', `${m.read ? '' : 'No leído. '}${senderName(m.from)}: ${m.subject || 'Sin asunto'}`);
    const open = () => readMail(m);
    li.addEventListener('click', open);
    li.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); open(); } });
    list.append(li);
  }
  const unread = mail.list.filter((m) => !m.read).length;
  $('mail-unread').hidden = !unread;
  $('mail-unread').textContent = unread ? String(unread) : '';
  const failing = mail.accounts.filter((a) => a.error);
  $('mail-status').textContent = failing.map((a) => `${a.name}: ${mailError(a.error)}`).join(' · ');
}

function readMail(m) {
  mailOpen = m;
  m.read = true;
  $('mail-reader').hidden = false;
  $('mail-subject').textContent = m.subject || 'Sin asunto';
  $('mail-meta').textContent = `${m.from || 'Sin remitente'} · ${formatMailDate(m.date)} · ${m.acc}`;
  $('mail-body').textContent = 'Cargando…';
  post({op: 'mailMsg', i: m.i, id: m.id, acc: m.acc, act: 'body'});
  renderMail();
}

function mailAction(act) {
  if (!mailOpen) return;
  post({op: 'mailMsg', i: mailOpen.i, id: mailOpen.id, acc: mailOpen.acc, act});
  if (act === 'read') { mailOpen.read = true; renderMail(); }
}

function renderMailAccounts(a) {
  const list = $('set-mail'); list.replaceChildren();
  if (!a.desktop.length && !a.own.length) empty(list, 'Sin cuentas. Las cuentas de Evolution y de Cuentas en línea aparecen aquí solas.');
  for (const d of a.desktop) {
    list.append(el('li', {}, el('span', {className: 'grow', textContent: `${d.name} (${d.user}@${d.host})`}),
      el('span', {className: 'meta', textContent: `Gestionada en ${d.manager}${d.enabled ? '' : ' · desactivada'}`})));
  }
  for (const o of a.own) {
    const remove = el('button', {className: 'icon-button', textContent: 'Quitar', title: 'Quitar la cuenta'});
    remove.addEventListener('click', () => post({op: 'mailAccountRemove', id: o.id}));
    list.append(el('li', {}, el('span', {className: 'grow', textContent: `${o.name} (${o.user}@${o.host})`}),
      el('span', {className: 'meta', textContent: o.security === 'starttls' ? 'STARTTLS' : 'TLS'}), remove));
  }
}

function render() {
  if (isMini) { renderMini(); return; }
  renderTasks(); renderNotes(); renderBoard(); renderAgenda();
}

// ---- Messages from the host ----

window.velumoNative = function (m) {
  if (!m || typeof m !== 'object') return;
  if (m.reload) { applyTheme(); render(); }
  if (m.go && !isMini) show(m.go.view || 'agenda');
  if (Array.isArray(m.events)) { agenda = {events: m.events, reminders: m.reminders || [], calendars: m.calendars || []}; render(); }
  if (m.files) {
    files = m.files;
    $('files-dir').textContent = 'Carpeta: ' + m.filesDir;
    $('set-filesdir').textContent = (m.filesCustom ? 'Carpeta elegida: ' : 'Carpeta de Velumo: ') + m.filesDir;
    $('busy').hidden = !m.filesBusy;
    renderFiles();
  }
  // Handed over from outside (the command line, the desktop): a task, or a note.
  if (typeof m.siri === 'string' && m.siri.trim()) { addTask(m.siri); toast('Tarea apuntada: ' + m.siri.trim().slice(0, 60)); }
  if (m.siriNote && typeof m.siriNote === 'object') {
    const n = m.siriNote;
    store.set('velumo.notas', [{id: newId(), titulo: String(n.title || '').trim() || 'Sin título', cuerpo: String(n.body || ''), fecha: today(), origen: 'fuera'}, ...notes()]);
    render();
    toast('Nota añadida');
  }
  // Saved with the capture key: into the chosen board, with the page's text fetched.
  if (m.clip && typeof m.clip === 'object') {
    const c = m.clip, tablero = boards().some((b) => b.id === c.to) ? c.to : '';
    if (c.url) {
      const req = newId();
      pending.set(req, {kind: 'link', url: c.url, title: c.title, tablero});
      post({op: 'imgFetch', url: c.url, req});
    } else {
      store.set('velumo.tablero', [{id: newId(), url: '', archivo: '', titulo: c.title || c.app || 'Sin título', desc: c.app && c.app !== c.title ? c.app : '', tablero}, ...board()]);
      render();
    }
  }
  if (m.ai && typeof m.ai === 'object') {
    $('ai-why').hidden = !!m.ai.ok;
    $('ai-why').textContent = m.ai.why || '';
    $('ai-ask').disabled = !m.ai.ok;
  }
  if (typeof m.rid === 'number' && aiShown.has(m.rid)) {
    const answer = aiShown.get(m.rid);
    if (typeof m.aiPart === 'string') answer.textContent = m.aiPart;
    if (typeof m.answer === 'string') { answer.textContent = m.answer; aiShown.delete(m.rid); }
    if (typeof m.aiError === 'string') { answer.textContent = m.aiError; answer.classList.add('error'); aiShown.delete(m.rid); }
  }
  if (m.upd && typeof m.upd === 'object') {
    $('upd-title').textContent = `Hay una versión nueva: Velumo ${m.upd.version || ''}`;
    $('upd-notes').textContent = m.upd.notes || '';
    $('upd').hidden = false;
  }
  if (typeof m.toast === 'string') toast(m.toast);
  if (typeof m.error === 'string') toast(m.error, true);
  if (typeof m.login === 'boolean') $('set-login').checked = m.login;
  if (typeof m.menubar === 'boolean') $('set-menubar').checked = m.menubar;
  if (m.saved) toast('Evento añadido a la agenda');
  if (m.pdfSaved) toast('PDF guardado');
  if (typeof m.obsWritten === 'number') toast(m.obsWritten === 1 ? 'Nota enviada a Obsidian' : `${m.obsWritten} notas enviadas a Obsidian`);
  if (m.obs) {
    if (m.obs.error) toast(m.obs.error, true);
    $('set-obs').textContent = m.obs.off ? 'Sin bóveda conectada.' : m.obs.vault ? `Conectada: ${m.obs.vault} (${m.obs.notes.length} notas)` : $('set-obs').textContent;
  }
  if (m.imgSaved) {
    const r = m.imgSaved, job = pending.get(r.req);
    pending.delete(r.req);
    if (r.error) toast(r.error, true);
    if (job && (r.file || job.kind === 'link')) {
      store.set('velumo.tablero', [{id: newId(), url: job.url || '', archivo: r.file || '', titulo: r.title || job.title || '', desc: r.desc || '', tablero: job.tablero || ''}, ...board()]);
      render();
    }
  }
  if (m.mail) {
    if (m.mail.error) { mail = {list: [], accounts: []}; renderMail(); $('mail-status').textContent = mailError(m.mail.error); }
    else { mail = {list: m.mail.list || [], accounts: m.mail.accounts || []}; renderMail(); }
  }
  if (m.mailMsg) {
    const r = m.mailMsg;
    if (r.error) {
      if (mailOpen && mailOpen.id === r.id && $('mail-body').textContent === 'Cargando…') $('mail-body').textContent = '';
      toast(mailError(r.error), true);
    } else if (typeof r.body === 'string' && mailOpen && mailOpen.id === r.id) {
      $('mail-body').textContent = r.body || '(Mensaje sin texto)';
      if (r.to) $('mail-meta').textContent = `${mailOpen.from || 'Sin remitente'} → ${r.to} · ${formatMailDate(mailOpen.date)} · ${r.acc}`;
    }
  }
  if (Array.isArray(m.folders)) renderImportFolders(m.folders);
  if (Array.isArray(m.notes)) mergeImported(m.notes);
  if (typeof m.notesError === 'string') { $('import-status').textContent = m.notesError; importAsked = null; toast(m.notesError, true); }
  if (m.mailAccounts) {
    renderMailAccounts(m.mailAccounts);
    if (m.mailAccounts.error) toast(m.mailAccounts.error, true);
  }
  if (m.place && typeof m.place === 'object') placeFound(m.place);
  if (m.text) {
    const r = m.text;
    if (r.error) { toast(r.error, true); return; }
    const doc = new DOMParser().parseFromString(r.body, 'text/html');
    $('reader').hidden = false;
    $('reader-title').textContent = doc.title || 'Sin título';
    $('reader-text').textContent = (doc.body ? doc.body.innerText || doc.body.textContent : r.body).trim().slice(0, 20000);
  }
};

// The agenda is wanted whenever the main page is open.
window.connected = function (key) { return key === 'a' && !isMini; };

// ---- Wiring ----

function wireMain() {
  for (const b of document.querySelectorAll('.nav')) b.addEventListener('click', () => show(b.dataset.view));
  $('event-form').date.value = today();
  $('event-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const f = e.target;
    post({op: 'add', ref: newId(), title: f.title.value.trim(), date: f.date.value, time: f.time.value,
          dur: Number(f.dur.value) || 1, place: f.place.value.trim(), repeat: f.repeat.value});
    f.title.value = '';
  });
  $('place-find').addEventListener('click', () => findPlace($('event-form').place.value));
  $('event-form').place.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); findPlace(e.target.value); }
  });
  $('place-look-open').addEventListener('click', () => placeOp('lookOpen'));
  $('place-maps-open').addEventListener('click', () => placeOp('mapsOpen'));
  $('task-form').addEventListener('submit', (e) => { e.preventDefault(); addTask($('task-input').value); $('task-input').value = ''; });
  $('note-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const id = $('note-title').dataset.id || newId();
    const note = {id, titulo: $('note-title').value.trim() || 'Sin título', cuerpo: $('note-body').value, fecha: today()};
    store.set('velumo.notas', [note, ...notes().filter((n) => n.id !== id)]);
    $('note-title').value = ''; $('note-body').value = ''; delete $('note-title').dataset.id;
    render();
  });
  $('note-export').addEventListener('click', () => post({op: 'save', filename: ($('note-title').value || 'nota') + '.txt', data: $('note-body').value}));
  $('note-obsidian').addEventListener('click', () => post({op: 'obsWrite', files: [{name: $('note-title').value || 'Sin título', text: $('note-body').value}]}));
  $('files-add').addEventListener('click', () => post({op: 'filesAdd'}));
  $('files-reveal').addEventListener('click', () => post({op: 'filesReveal'}));
  $('files-search').addEventListener('input', renderFiles);
  $('files-upload').addEventListener('change', async (e) => {
    for (const f of e.target.files) post({op: 'fileSave', name: f.name, b64: await readAsBase64(f)});
    e.target.value = '';
  });
  $('link-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const url = $('link-input').value.trim(), req = newId();
    pending.set(req, {kind: 'link', url, tablero: shownBoard});
    post({op: 'imgFetch', url, req});
    $('link-input').value = '';
  });
  $('board-pick').addEventListener('change', (e) => { shownBoard = e.target.value; renderBoard(); });
  $('board-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('board-name').value.trim();
    if (!name) return;
    const b = {id: newId(), titulo: name};
    store.set('velumo.tableros', [...boards(), b]);
    $('board-name').value = '';
    shownBoard = b.id;
    sendBoards(); renderBoard();
  });
  $('board-delete').addEventListener('click', () => {
    if (!shownBoard) return;
    // Its items go back to the main board: nothing saved is lost.
    store.set('velumo.tablero', board().map((x) => (x.tablero === shownBoard ? {...x, tablero: ''} : x)));
    store.set('velumo.tableros', boards().filter((b) => b.id !== shownBoard));
    shownBoard = '';
    sendBoards(); renderBoard();
  });
  $('link-read').addEventListener('click', () => post({op: 'fetchText', url: $('link-input').value.trim(), req: newId()}));
  document.addEventListener('paste', (e) => {
    for (const item of e.clipboardData ? e.clipboardData.items : []) if (item.type.startsWith('image/')) saveImageFile(item.getAsFile());
  });
  $('inspiracion').addEventListener('dragover', (e) => e.preventDefault());
  $('inspiracion').addEventListener('drop', (e) => {
    e.preventDefault();
    for (const f of e.dataTransfer.files) if (f.type.startsWith('image/')) saveImageFile(f);
  });
  $('set-login').addEventListener('change', (e) => post({op: 'prefs', login: e.target.checked}));
  $('set-menubar').addEventListener('change', (e) => post({op: 'prefs', menubar: e.target.checked}));
  $('set-dock').checked = store.get('velumo.dock', true);
  $('set-dock').addEventListener('change', (e) => { store.set('velumo.dock', e.target.checked); post({op: 'prefs', dock: e.target.checked}); });
  $('set-theme').value = store.get('velumo.tema', 'sistema');
  $('set-theme').addEventListener('change', (e) => { store.set('velumo.tema', e.target.value); applyTheme(); });
  $('set-newcal').value = store.get('velumo.calendario', '');
  $('set-newcal').addEventListener('change', (e) => { store.set('velumo.calendario', e.target.value); post({op: 'prefs', newCal: e.target.value}); });
  $('set-filespick').addEventListener('click', () => post({op: 'filesPick'}));
  $('set-filesreset').addEventListener('click', () => post({op: 'filesReset'}));
  const filePrefs = store.get('velumo.archivos', {compress: true, ocr: true});
  $('set-compress').checked = filePrefs.compress; $('set-ocr').checked = filePrefs.ocr;
  for (const [id, key] of [['set-compress', 'compress'], ['set-ocr', 'ocr']]) {
    $(id).addEventListener('change', (e) => {
      store.set('velumo.archivos', {...store.get('velumo.archivos', {compress: true, ocr: true}), [key]: e.target.checked});
      post({op: 'filesPrefs', [key]: e.target.checked});
    });
  }
  $('notes-import').addEventListener('click', openImport);
  $('import-cancel').addEventListener('click', () => { $('import').hidden = true; importAsked = null; });
  $('import-go').addEventListener('click', startImport);
  $('ai-form').addEventListener('submit', (e) => { e.preventDefault(); askAssistant($('ai-question').value); $('ai-question').value = ''; });
  $('ai-question').addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); $('ai-form').requestSubmit(); } });
  $('mail-refresh').addEventListener('click', askMail);
  $('mail-open').addEventListener('click', () => mailAction('open'));
  $('mail-reply').addEventListener('click', () => mailAction('reply'));
  $('mail-read').addEventListener('click', () => mailAction('read'));
  $('mail-form').security.addEventListener('change', (e) => { $('mail-form').port.placeholder = e.target.value === 'starttls' ? '143' : '993'; });
  $('mail-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const f = e.target;
    const account = {name: f.name.value.trim(), emails: f.email.value.trim() ? [f.email.value.trim()] : [],
                     host: f.host.value.trim(), security: f.security.value, user: f.user.value.trim()};
    if (f.port.value) account.port = Number(f.port.value);
    const message = {op: 'mailAccountSave', account};
    if (f.password.value) message.password = f.password.value;
    post(message);
    f.reset();
  });
  $('set-obspick').addEventListener('click', () => post({op: 'obsPick'}));
  $('set-obsoff').addEventListener('click', () => post({op: 'obsOff'}));
  $('set-icon').addEventListener('change', async (e) => { if (e.target.files[0]) post({op: 'appIcon', png: await readAsBase64(e.target.files[0])}); });
  $('set-iconreset').addEventListener('click', () => post({op: 'appIcon', reset: true}));
  $('set-reveal').addEventListener('click', () => post({op: 'revealData'}));
  $('set-updcheck').addEventListener('click', () => post({op: 'updCheck'}));
  const ai = store.get('velumo.ia', {endpoint: '', model: ''});
  $('set-aiendpoint').value = ai.endpoint; $('set-aimodel').value = ai.model;
  for (const [id, key, pref] of [['set-aiendpoint', 'endpoint', 'aiEndpoint'], ['set-aimodel', 'model', 'aiModel']]) {
    $(id).addEventListener('change', (e) => {
      const value = e.target.value.trim();
      store.set('velumo.ia', {...store.get('velumo.ia', {endpoint: '', model: ''}), [key]: value});
      post({op: 'prefs', [pref]: value});
    });
  }
  $('upd-open').addEventListener('click', () => { post({op: 'updOpen'}); $('upd').hidden = true; });
  $('upd-later').addEventListener('click', () => { $('upd').hidden = true; });
}

function wireMini() {
  document.body.classList.add('is-mini');
  $('mini').hidden = false;
  $('mini-form').addEventListener('submit', (e) => { e.preventDefault(); addTask($('mini-input').value); $('mini-input').value = ''; });
  $('mini-open').addEventListener('click', () => post({op: 'open', go: {view: 'notas'}}));
  $('mini-close').addEventListener('click', () => post({op: 'close'}));
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') post({op: 'close'}); });
}

if (isMini) wireMini(); else wireMain();
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);
applyTheme();
render();
ready = true;
post({op: 'ready'});
post({op: 'sync'});
if (!isMini) sendBoards();
if (!isMini) post({op: 'filesList'});
