'use strict';
// The page as sections: the table of push keys that host.js dispatches, and Ajustes showing the
// host's settings rather than a copy of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load.js');

// What the page posted, as plain data of this realm.
const posts = (page) => JSON.parse(JSON.stringify(page.posted));

test('a push key runs each of its handlers in the order they were registered, with the message', () => {
  const page = loadPage();
  page.run(`var heard = [];
    onHost('prueba', (v, m) => heard.push(['primero', v, Object.keys(m)]));
    onHost('prueba', (v) => heard.push(['segundo', v]));
    onHost('otra', (v) => heard.push(['otra', v]));`);
  page.run(`velumoNative({prueba: 1, junto: 'x'})`);
  assert.deepEqual(page.value('heard'), [['primero', 1, ['prueba', 'junto']], ['segundo', 1]]);
  page.run(`heard = []; velumoNative({otra: 2, prueba: 3})`);
  assert.deepEqual(page.value('heard'), [['otra', 2], ['primero', 3, ['otra', 'prueba']], ['segundo', 3]]);
});

test('a handler that fails is reported and the others still run', () => {
  const page = loadPage();
  page.run(`var heard = [];
    onHost('prueba', () => { throw new Error('roto'); });
    onHost('prueba', (v) => heard.push(['después', v]));
    onHost('otra', (v) => heard.push(['otra', v]));`);
  page.run(`velumoNative({prueba: 1, otra: 2})`);
  assert.deepEqual(page.value('heard'), [['después', 1], ['otra', 2]]);
  assert.equal(page.reported.length, 1);
  assert.equal(page.reported[0].message, 'roto');
});

test('unknown keys and messages that are not objects are ignored', () => {
  const page = loadPage();
  page.run(`var heard = []; onHost('prueba', (v) => heard.push(v));`);
  for (const message of ['{nadie: 1}', '{}', 'null', 'undefined', '"texto"', '7', '{__proto__: 1, constructor: 2, toString: 3}'])
    page.run(`velumoNative(${message})`);
  page.run(`velumoNative({nadie: 1, prueba: 'sí'})`);
  assert.deepEqual(page.value('heard'), ['sí']);
  assert.deepEqual(page.reported, []);
  assert.deepEqual(page.posted, []);
});

test('every key the host pushes has a section that handles it', () => {
  const page = loadPage();
  const keys = ['reload', 'go', 'toast', 'error', 'shown', 'events', 'saved', 'edited', 'deleted', 'contacts',
    'contactsError', 'place', 'siri', 'siriNote', 'pdfSaved', 'obsWritten', 'obs', 'folders', 'notes', 'notesError',
    'files', 'clip', 'imgSaved', 'text', 'mail', 'mailMsg', 'mailAccounts', 'ai', 'rid', 'login', 'menubar',
    'notifyOk', 'upd', 'settings', 'agendaError', 'postpone', 'captureKey', 'a11y', 'updSystem', 'tray', 'sync'];
  const table = page.value('[...hostHandlers.keys()]');
  assert.deepEqual(keys.filter((k) => !table.includes(k)), []);
  // Keys several sections hear: each of them, in the order of the scripts.
  assert.equal(page.value('hostHandlers.get("error").length'), 3);
  assert.equal(page.value('hostHandlers.get("files").length'), 2);
});

// Every control that Ajustes wires.
const settingsFields = ['ajustes', 'set-login', 'set-menubar', 'set-dock', 'set-theme', 'set-notices', 'set-notices-test',
  'set-newcal', 'set-filespick', 'set-filesreset', 'set-compress', 'set-ocr', 'set-obspick', 'set-obsoff', 'set-icon',
  'set-iconreset', 'set-reveal', 'set-syncpick', 'set-syncoff', 'set-updcheck', 'set-aiendpoint', 'set-aimodel', 'upd', 'upd-open', 'upd-later'];

function settingsPage() {
  const page = loadPage({fields: settingsFields});
  // What an earlier page kept of the host's settings: no longer read.
  page.stored.set('velumo.dock', 'false');
  page.stored.set('velumo.calendario', '"Viejo"');
  page.stored.set('velumo.archivos', '{"compress":false,"ocr":false}');
  page.stored.set('velumo.ia', '{"endpoint":"http://viejo/v1","model":"viejo"}');
  // The page's own preferences, which stay in its storage.
  page.stored.set('velumo.tema', '"oscuro"');
  page.stored.set('velumo.avisos', '30');
  page.run('wireSettings()');
  const form = () => ({
    dock: page.elements.get('set-dock').checked, newCal: page.elements.get('set-newcal').value,
    compress: page.elements.get('set-compress').checked, ocr: page.elements.get('set-ocr').checked,
    aiEndpoint: page.elements.get('set-aiendpoint').value, aiModel: page.elements.get('set-aimodel').value,
  });
  return {page, form};
}

test('Ajustes shows the settings the host sends, and its defaults until then', () => {
  const {page, form} = settingsPage();
  const defaults = {dock: true, newCal: '', compress: true, ocr: true, aiEndpoint: '', aiModel: ''};
  assert.deepEqual(form(), defaults);
  assert.equal(page.elements.get('set-theme').value, 'oscuro');
  assert.equal(page.elements.get('set-notices').value, '30');

  const host = {dock: false, newCal: 'Trabajo', compress: false, ocr: true, aiEndpoint: 'http://127.0.0.1:8080/v1', aiModel: 'llama'};
  page.run(`velumoNative({settings: ${JSON.stringify(host)}})`);
  assert.deepEqual(form(), host);
  assert.equal(page.value('hostSettings.newCal'), 'Trabajo');  // the event form's calendar

  // A value of another type, or a setting the page does not know, changes nothing.
  page.run(`velumoNative({settings: {dock: 'no', newCal: 3, ocr: null, aiModel: 7, otro: true}})`);
  assert.deepEqual(form(), host);
  page.run(`velumoNative({settings: {aiModel: 'mistral'}})`);
  assert.deepEqual(form(), {...host, aiModel: 'mistral'});

  // A field being typed in keeps what is typed.
  page.run(`document.activeElement = $('set-aiendpoint'); $('set-aiendpoint').value = 'http://12'`);
  page.run(`velumoNative({settings: {aiEndpoint: 'http://127.0.0.1:1/v1', dock: true}})`);
  assert.equal(form().aiEndpoint, 'http://12');
  assert.equal(form().dock, true);
});

test('opening Ajustes asks the host, and a change goes to the host only', () => {
  const {page, form} = settingsPage();
  page.posted.length = 0;
  page.run(`show('ajustes')`);
  assert.deepEqual(posts(page), [{op: 'loginStatus'}, {op: 'settings'}, {op: 'syncState'}, {op: 'mailAccounts'}]);

  const cases = [
    ['set-dock', 'checked', false, {op: 'prefs', dock: false}, 'dock'],
    ['set-newcal', 'value', 'Casa', {op: 'prefs', newCal: 'Casa'}, 'newCal'],
    ['set-compress', 'checked', false, {op: 'filesPrefs', compress: false}, 'compress'],
    ['set-ocr', 'checked', false, {op: 'filesPrefs', ocr: false}, 'ocr'],
    ['set-aiendpoint', 'value', ' http://127.0.0.1:11434/v1 ', {op: 'prefs', aiEndpoint: 'http://127.0.0.1:11434/v1'}, 'aiEndpoint'],
    ['set-aimodel', 'value', 'llama', {op: 'prefs', aiModel: 'llama'}, 'aiModel'],
  ];
  const before = new Map(page.stored);
  for (const [id, prop, value, message, key] of cases) {
    page.posted.length = 0;
    page.elements.get(id)[prop] = value;
    page.fire(id, 'change');
    assert.deepEqual(posts(page), [message], id);
    assert.deepEqual(page.value(`hostSettings.${key}`), message[Object.keys(message)[1]], id);
  }
  assert.deepEqual(page.stored, before);  // nothing of the host's is kept in the page's storage
  assert.equal(form().aiEndpoint, ' http://127.0.0.1:11434/v1 ');
});

test('Ajustes says which folder syncs, the other machines and when each wrote, and the kept copies', () => {
  const now = new Date('2027-01-05T12:00:00').getTime();
  const page = loadPage({now});
  const cases = [
    [{on: false, folder: '', equipos: [], copias: []}, {folder: 'Sin sincronizar.', devices: [], copies: ''}],
    [{on: true, folder: '/home/ana/Sync', equipos: [{nombre: 'portatil', ultima: now - 5 * 60000},
      {nombre: 'nuevo', ultima: 0}, {nombre: 7}], copias: ['pan (cambiado también en portatil)', 3]},
     {folder: 'Carpeta: /home/ana/Sync', devices: ['portatil: escribió hace 5 min', 'nuevo: aún sin cambios'],
      copies: 'Se ha guardado una copia por un cambio en dos equipos: pan (cambiado también en portatil)'}],
    [{on: true, folder: '/s', equipos: [{nombre: 'sobremesa', ultima: now - 20}], copias: ['a', 'b']},
     {folder: 'Carpeta: /s', devices: ['sobremesa: escribió hace un momento'],
      copies: 'Se han guardado 2 copias por cambios en dos equipos: a · b'}],
  ];
  for (const [state, expected] of cases)
    assert.deepEqual(page.value(`syncLines(${JSON.stringify(state)}, ${now})`), expected);
  // The buttons ask the host.
  const {page: form} = settingsPage();
  for (const [id, op] of [['set-syncpick', 'syncPick'], ['set-syncoff', 'syncOff']]) {
    form.posted.length = 0;
    form.fire(id, 'click');
    assert.deepEqual(posts(form), [{op}], id);
  }
});
