'use strict';
// Wiring of both pages, then the start.

// ---- Wiring ----

// Everything the page shows, from the stored data and the last agenda.
function render() {
  if (isMini) { renderMini(); return; }
  renderTasks(); renderNotes(); renderBoard(); renderAgenda();
}


// Nothing dropped on the window replaces the page (the engine would show a dropped file or link in
// its place); plain text still drops into fields. Files dropped from another program are the
// host's: it asks dropTarget where they fell and copies them.
function wireDrops() {
  const text = (types) => types.includes('text/plain') && !types.includes('Files') && !types.includes('text/uri-list');
  const keeps = (e) => !(text(e.dataTransfer.types) && e.target.closest?.('input, textarea, [contenteditable]'));
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (e) => { if (keeps(e)) e.preventDefault(); });
}

// The section of the main page under a point of the window, '' outside every section.
function sectionAt(x, y) {
  const view = document.elementFromPoint(x, y)?.closest('.view');
  return view && !view.hidden ? view.id : '';
}

// Where files dropped at (x, y) fell, for the host: Archivos takes them all; Inspiración takes the
// `images` among them, each a tile on its way like a pasted image, whose req the host answers.
function dropTarget(x, y, images) {
  const section = sectionAt(x, y);
  const reqs = section === 'inspiracion' ? imagesArriving(Math.min(Number(images) || 0, 100)) : [];
  return JSON.stringify({section, reqs});
}

function wireMain() {
  for (const b of document.querySelectorAll('.nav')) b.addEventListener('click', () => show(b.dataset.view));
  // Ctrl+1 to Ctrl+7: the sections in the order of the sidebar.
  document.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || e.altKey || e.shiftKey || e.metaKey || !/^[1-7]$/.test(e.key)) return;
    const nav = document.querySelectorAll('.nav')[Number(e.key) - 1];
    if (!nav) return;
    e.preventDefault();
    show(nav.dataset.view);
    nav.focus();
  });
  wireAgenda();
  $('task-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const typed = $('task-date').value.trim(), vence = typed ? parseTypedDate(typed) : '';
    if (vence === null) { toast('Escribe la fecha como 23/12/2026', true); $('task-date').focus(); return; }
    const due = vence ? {vence, hora: $('task-time').value} : {};
    if (addTask($('task-input').value, due)) { $('task-input').value = ''; $('task-date').value = ''; $('task-time').value = ''; scheduleNotices(); }
  });
  $('note-new').addEventListener('click', () => openNote());
  $('note-cancel').addEventListener('click', closeNote);
  $('note-form').addEventListener('submit', (e) => { e.preventDefault(); saveNote(); });
  $('note-form').addEventListener('keydown', (e) => { if (e.key === 'Escape') closeNote(); });
  $('note-export').addEventListener('click', () => post({op: 'save', filename: ($('note-title').value.trim() || 'Sin título') + '.txt', data: $('note-body').value}));
  $('note-pdf').addEventListener('click', notePdf);
  $('note-obsidian').addEventListener('click', () => {
    if (!vault) { toast('No hay ninguna bóveda de Obsidian conectada. Conéctala en Ajustes.', true); return; }
    post({op: 'obsWrite', files: [{name: $('note-title').value.trim() || 'Sin título', text: $('note-body').value}]});
  });
  $('notes-obsidian-import').addEventListener('click', () => { vaultImportAsked = true; post({op: 'obsRead'}); });
  $('files-add').addEventListener('click', () => post({op: 'filesAdd'}));
  $('files-reveal').addEventListener('click', () => post({op: 'filesReveal'}));
  $('files-search').addEventListener('input', () => renderFiles(true));
  $('files-upload').addEventListener('change', async (e) => {
    for (const f of e.target.files) post({op: 'fileSave', name: f.name, b64: await readAsBase64(f)});
    e.target.value = '';
  });
  $('link-form').addEventListener('submit', (e) => {
    e.preventDefault();
    saveLink($('link-input').value.trim());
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
  document.addEventListener('paste', pasted);
  $('set-login').addEventListener('change', (e) => post({op: 'prefs', login: e.target.checked}));
  $('set-menubar').addEventListener('change', (e) => post({op: 'prefs', menubar: e.target.checked}));
  $('set-dock').checked = store.get('velumo.dock', true);
  $('set-dock').addEventListener('change', (e) => { store.set('velumo.dock', e.target.checked); post({op: 'prefs', dock: e.target.checked}); });
  $('set-theme').value = store.get('velumo.tema', 'sistema');
  $('set-theme').addEventListener('change', (e) => { store.set('velumo.tema', e.target.value); applyTheme(); });
  $('set-notices').value = String(store.get('velumo.avisos', 10));
  $('set-notices').addEventListener('change', (e) => { store.set('velumo.avisos', Number(e.target.value)); scheduleNotices(); });
  $('set-notices-test').addEventListener('click', () => { post({op: 'notify', test: true}); toast('El aviso de prueba llegará en unos segundos'); });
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

wireDrops();
if (isMini) wireMini(); else wireMain();
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);
applyTheme();
render();
ready = true;
post({op: 'ready'});
post({op: 'sync'});
if (!isMini) sendBoards();
if (!isMini) post({op: 'filesList'});
if (!isMini) post({op: 'obsRead'});
if (!isMini) wireCaptureKey();
if (!isMini) post({op: 'contacts'});  // the connected vault, also after a restart
// Without a calendar service the agenda never comes: the tasks' notices are scheduled anyway.
if (!isMini) setTimeout(() => { agendaSynced = true; scheduleNotices(); }, 5000);
