'use strict';
// Ajustes: the host's settings, which it keeps in ajustes.json and sends when asked (the form
// shows them as the host has them); the page's own preferences, the theme and the notices' lead
// time, in the page's storage; and the offer of a new version.

// ---- The host's settings ----

// As the host last sent them; until then, its defaults.
let hostSettings = {dock: true, newCal: '', compress: true, ocr: true, aiEndpoint: '', aiModel: ''};

// The form shows the host's values; a field being typed in keeps what is typed.
function fillSettings() {
  const fill = (id, prop, value) => {
    const field = $(id);
    if (field && field !== document.activeElement) field[prop] = value;
  };
  fill('set-dock', 'checked', hostSettings.dock);
  fill('set-newcal', 'value', hostSettings.newCal);
  fill('set-compress', 'checked', hostSettings.compress);
  fill('set-ocr', 'checked', hostSettings.ocr);
  fill('set-aiendpoint', 'value', hostSettings.aiEndpoint);
  fill('set-aimodel', 'value', hostSettings.aiModel);
}

// Only the known settings, each of its own type.
onHost('settings', (s) => {
  if (!s || typeof s !== 'object') return;
  const next = {...hostSettings};
  for (const [key, was] of Object.entries(hostSettings)) if (typeof s[key] === typeof was) next[key] = s[key];
  hostSettings = next;
  fillSettings();
});

// A change made here: the host keeps it, and the page knows it without asking again.
function changeSetting(key, value, message) {
  hostSettings = {...hostSettings, [key]: value};
  post(message);
}

// ---- What else the host sends for Ajustes ----

onHost('login', (on) => { if (typeof on === 'boolean') $('set-login').checked = on; });
onHost('menubar', (on) => { if (typeof on === 'boolean') $('set-menubar').checked = on; });
// Whether this desktop shows the status item at all.
onHost('tray', (shown) => { if (typeof shown === 'boolean') $('set-tray-none').hidden = shown; });
onHost('notifyOk', (ok) => { if (typeof ok === 'boolean') $('set-notices-off').hidden = ok; });
onHost('files', (list, m) => {
  if (list) $('set-filesdir').textContent = (m.filesCustom ? 'Carpeta elegida: ' : 'Carpeta de Velumo: ') + m.filesDir;
});
onHost('upd', (upd) => {
  if (!upd || typeof upd !== 'object') return;
  $('upd-title').textContent = `Hay una versión nueva: Velumo ${upd.version || ''}`;
  $('upd-notes').textContent = upd.notes || '';
  $('upd').hidden = false;
});

// A build that checks for no updates (the system brings them): no button, as the menu has no item.
onHost('updSystem', (v) => { if (v === true) { $('set-updcheck').parentElement.hidden = true; $('set-updsystem').hidden = false; } });

// The sync folder: which one, the other machines seen and when each last wrote, the copies that
// conflicts kept, and why it cannot be reached when it cannot.
function syncLines(state, now = Date.now()) {
  const lines = {folder: state.on ? 'Carpeta: ' + state.folder : 'Sin sincronizar.', devices: [], copies: ''};
  for (const d of state.equipos || []) {
    if (!d || typeof d.nombre !== 'string') continue;
    const when = typeof d.ultima === 'number' && d.ultima > 0 ? syncWhen(d.ultima, now) : 'aún sin cambios';
    lines.devices.push(`${d.nombre}: ${when}`);
  }
  const copies = (state.copias || []).filter((c) => typeof c === 'string');
  if (copies.length)
    lines.copies = (copies.length === 1 ? 'Se ha guardado una copia por un cambio en dos equipos: '
      : `Se han guardado ${copies.length} copias por cambios en dos equipos: `) + copies.join(' · ');
  return lines;
}

function syncWhen(ms, now) {
  const minutes = Math.round((now - ms) / 60000);
  if (minutes < 1) return 'escribió hace un momento';
  if (minutes < 60) return `escribió hace ${minutes} min`;
  const d = new Date(ms);
  return `escribió el ${formatDate(today(d))} a las ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

onHost('sync', (state) => {
  if (!state || typeof state !== 'object') return;
  const lines = syncLines(state);
  $('set-syncdir').textContent = lines.folder;
  $('set-syncoff').hidden = !state.on;
  $('set-syncproblem').hidden = !state.aviso;
  $('set-syncproblem').textContent = state.aviso || '';
  $('set-syncdevices').replaceChildren(...lines.devices.map((t) => el('li', {textContent: t})));
  $('set-synccopies').hidden = !lines.copies;
  $('set-synccopies').textContent = lines.copies;
});

onShown('ajustes', () => { post({op: 'loginStatus'}); post({op: 'settings'}); post({op: 'syncState'}); });

function wireSettings() {
  fillSettings();
  $('set-login').addEventListener('change', (e) => post({op: 'prefs', login: e.target.checked}));
  $('set-menubar').addEventListener('change', (e) => post({op: 'prefs', menubar: e.target.checked}));
  $('set-dock').addEventListener('change', (e) => changeSetting('dock', e.target.checked, {op: 'prefs', dock: e.target.checked}));
  $('set-theme').value = store.get('velumo.tema', 'sistema');
  $('set-theme').addEventListener('change', (e) => { store.set('velumo.tema', e.target.value); applyTheme(); });
  $('set-notices').value = String(store.get('velumo.avisos', 10));
  $('set-notices').addEventListener('change', (e) => { store.set('velumo.avisos', Number(e.target.value)); scheduleNotices(); });
  $('set-notices-test').addEventListener('click', () => { post({op: 'notify', test: true}); toast('El aviso de prueba llegará en unos segundos'); });
  $('set-newcal').addEventListener('change', (e) => changeSetting('newCal', e.target.value, {op: 'prefs', newCal: e.target.value}));
  $('set-filespick').addEventListener('click', () => post({op: 'filesPick'}));
  $('set-filesreset').addEventListener('click', () => post({op: 'filesReset'}));
  for (const key of ['compress', 'ocr'])
    $('set-' + key).addEventListener('change', (e) => changeSetting(key, e.target.checked, {op: 'filesPrefs', [key]: e.target.checked}));
  $('set-obspick').addEventListener('click', () => post({op: 'obsPick'}));
  $('set-obsoff').addEventListener('click', () => post({op: 'obsOff'}));
  $('set-icon').addEventListener('change', async (e) => { if (e.target.files[0]) post({op: 'appIcon', png: await readAsBase64(e.target.files[0])}); });
  $('set-iconreset').addEventListener('click', () => post({op: 'appIcon', reset: true}));
  $('set-reveal').addEventListener('click', () => post({op: 'revealData'}));
  $('set-syncpick').addEventListener('click', () => post({op: 'syncPick'}));
  $('set-syncoff').addEventListener('click', () => post({op: 'syncOff'}));
  $('set-updcheck').addEventListener('click', () => post({op: 'updCheck'}));
  for (const [id, key] of [['set-aiendpoint', 'aiEndpoint'], ['set-aimodel', 'aiModel']]) {
    $(id).addEventListener('change', (e) => {
      const value = e.target.value.trim();
      changeSetting(key, value, {op: 'prefs', [key]: value});
    });
  }
  $('upd-open').addEventListener('click', () => { post({op: 'updOpen'}); $('upd').hidden = true; });
  $('upd-later').addEventListener('click', () => { $('upd').hidden = true; });
}
