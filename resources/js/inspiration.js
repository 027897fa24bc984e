'use strict';
// Inspiración: saved links and images, on boards; what the capture key saves, and how the key
// reaches Velumo (shown in Ajustes and under the board); the reader.

// ---- Inspiration board ----

function board() { return store.get('velumo.tablero', []); }
// The boards (Tableros) besides the main one; items carry the board's id in `tablero` ('' = main).
function boards() { return store.get('velumo.tableros', []); }
let shownBoard = '';

// The capture key offers the boards in its menu: the host hears of every change.
function sendBoards() { post({op: 'clipTargets', list: boards().map((b) => ({id: b.id, title: b.titulo}))}); }

// How the capture key reaches Velumo on this desktop, as the host tells it: the key is promised
// only where it works.
function captureKeyState(k) {
  $('set-key').textContent = k.text || '';
  $('set-gnomekey-row').hidden = !k.desktopPossible;
  $('set-gnomekey').checked = !!k.desktopOn;
  const hint = $('clip-hint');
  hint.hidden = k.route === 'pendiente';
  hint.textContent = k.works
    ? `Con ${k.keys || 'el atajo «Guardar en Velumo»'} guardas aquí la página que estás leyendo en el navegador, o el título de la ventana de cualquier otro programa.`
    : 'Para guardar aquí lo que estás leyendo en otro programa, mira Ajustes › Guardar con una tecla.';
}

// Its controls in Ajustes; main.js asks the host for the key's route and the switch at the start.
function wireCaptureKey() {
  $('set-gnomekey').addEventListener('change', (e) => post({op: 'captureKey', desktop: e.target.checked}));
  $('set-a11y').addEventListener('change', (e) => post({op: 'a11y', on: e.target.checked}));
}

function renderBoardPicker() {
  const pick = $('board-pick');
  if (shownBoard && !boards().some((b) => b.id === shownBoard)) shownBoard = '';
  pick.replaceChildren(el('option', {value: '', textContent: 'Inspiración'}),
    ...boards().map((b) => el('option', {value: b.id, textContent: b.titulo})));
  pick.value = shownBoard;
  $('board-delete').hidden = !shownBoard;
}
const pending = new Map();  // req → what to do with the answer

// A link or image on its way: a tile that says so until the host answers.
function pendingTile(job) {
  return el('div', {className: 'tile pending', ariaBusy: 'true'},
    el('div', {className: 'body'}, el('strong', {textContent: job.kind === 'link' ? 'Guardando el enlace…' : 'Guardando la imagen…'}),
      job.url ? el('div', {className: 'url', textContent: job.url}) : ''));
}

function itemTile(item, reading) {
  const tile = el('div', {className: 'tile' + (item.archivo ? '' : ' text-only'), ariaBusy: String(reading)});
  if (item.archivo) tile.append(el('img', {src: 'vimg://velumo/' + encodeURIComponent(item.archivo), alt: item.titulo || 'Imagen guardada'}));
  const body = el('div', {className: 'body'});
  if (item.titulo) body.append(el('strong', {textContent: item.titulo}));
  if (item.desc) body.append(el('div', {textContent: item.desc}));
  if (item.url) {
    const a = el('a', {href: '#', className: 'url', textContent: item.url});
    a.addEventListener('click', (e) => { e.preventDefault(); openSaved(item.url); });
    body.append(a);
  }
  const del = el('button', {className: 'icon-button', textContent: 'Quitar'});
  del.addEventListener('click', () => { store.set('velumo.tablero', board().filter((x) => x.id !== item.id)); render(); });
  tile.append(body, el('div', {className: 'actions'}, del));
  return tile;
}

// The tiles of the board shown: those on their way, the board's own (or what an empty board
// says); a tile is made again only when what it shows changes.
let boardTiles = null;
function renderBoard() {
  renderBoardPicker();
  boardTiles = boardTiles || new RowList($('board'), {key: (x) => x.key, signature: (x) => x.sig, make: (x) => x.make(), moreTag: 'div'});
  const all = board().filter((item) => (item.tablero || '') === shownBoard);
  const tiles = [];
  for (const [req, job] of pending) {
    if (job.kind === 'link' || (job.tablero || '') !== shownBoard) continue;  // links show as kept
    tiles.push({key: 'p' + req, sig: JSON.stringify(job), make: () => pendingTile(job)});
  }
  if (!all.length && ![...pending.values()].some((j) => j.kind !== 'link'))
    tiles.push({key: 'vacío', sig: '', make: () => el('p', {className: 'sub', textContent: 'El tablero está vacío: guarda un enlace o pega una imagen.'})});
  const reading = new Set([...pending.values()].map((j) => j.id));  // links whose page is read
  for (const item of all) {
    const busy = reading.has(item.id);
    tiles.push({key: 'i' + item.id, sig: JSON.stringify(item) + busy, make: () => itemTile(item, busy)});
  }
  boardTiles.show(tiles);
}
onRender(renderBoard);

// A paste in Inspiración: the image the page was given, else the one on the desktop's clipboard
// (the engine hands the page no image data).
function pasted(e) {
  if ($('inspiracion').hidden || /^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement?.tagName || '')) return;
  const images = [...(e.clipboardData ? e.clipboardData.items : [])].filter((i) => i.type.startsWith('image/'));
  if (images.length) { for (const i of images) saveImageFile(i.getAsFile()); return; }
  if (e.clipboardData && e.clipboardData.types.includes('text/plain') && !e.clipboardData.types.includes('Files')) {
    const text = e.clipboardData.getData('text/plain').trim();
    if (/^https?:\/\//i.test(text)) { saveLink(text); return; }
  }
  const req = newId();
  pending.set(req, {kind: 'image', tablero: shownBoard});
  renderBoard();
  post({op: 'imgPaste', req});
}

// Images dropped from another program, which the host copies: a tile on its way for each, on the
// board shown; their reqs.
function imagesArriving(count) {
  const reqs = [];
  for (let i = 0; i < count; i++) {
    const req = newId();
    pending.set(req, {kind: 'image', tablero: shownBoard});
    reqs.push(req);
  }
  if (reqs.length) renderBoard();
  return reqs;
}

function saveLink(url) {
  if (keepLink(url, shownBoard, '').again) toast('Ya estaba guardado');
}

function hostOf(url) {
  try { return new URL(url).hostname || url; } catch (e) { return url; }
}

// A link is on the board once. Saved again, that item comes to the top (of the board chosen now);
// a new one is kept at once, titled `title` or its host name, and its page is asked for its own
// title, description and picture. Returns the item and whether it was there already.
function keepLink(url, tablero, title) {
  const items = board(), old = items.find((i) => i.url === url);
  if (old) {
    const item = {...old, tablero};
    store.set('velumo.tablero', [item, ...items.filter((i) => i !== old)]);
    render();
    return {item, again: true};
  }
  const item = {id: newId(), url, archivo: '', titulo: title || hostOf(url), desc: '', tablero};
  store.set('velumo.tablero', [item, ...items]);
  const req = newId();
  pending.set(req, {kind: 'link', id: item.id});
  post({op: 'imgFetch', url, req});
  render();
  return {item, again: false};
}

// What the link's page gave for a kept link: its title (the host name for a page reached without
// one), description and picture. The link stays whatever the answer.
function linkAnswered(id, r) {
  const items = board(), item = items.find((i) => i.id === id);
  if (!item) return;  // removed meanwhile
  const reached = typeof r.title === 'string';
  const titulo = r.title || (reached ? hostOf(item.url) : item.titulo);
  const changed = {...item, titulo, archivo: r.file || item.archivo, desc: r.desc || item.desc};
  store.set('velumo.tablero', items.map((i) => (i === item ? changed : i)));
}

function saveImageFile(file) {
  const ext = (file.type.split('/')[1] || 'jpg').replace('jpeg', 'jpg');
  readAsBase64(file).then((b64) => {
    const req = newId();
    pending.set(req, {kind: 'image', tablero: shownBoard});
    renderBoard();
    post({op: 'imgSave', req, b64, ext});
  });
}

// ---- What the host sends ----

// Saved with the capture key: kept at once in the chosen board (a link once, with its page's
// title and picture when they arrive); the host's notice says what was kept.
onHost('clip', (c) => {
  if (!c || typeof c !== 'object') return;
  const tablero = boards().some((b) => b.id === c.to) ? c.to : '';
  let kept = {again: false};
  if (c.url) {
    kept = keepLink(String(c.url), tablero, String(c.title || ''));
  } else {
    kept.item = {id: newId(), url: '', archivo: '', titulo: c.title || c.app || 'Sin título', desc: c.app && c.app !== c.title ? c.app : '', tablero};
    store.set('velumo.tablero', [kept.item, ...board()]);
    render();
  }
  post({op: 'clipKept', title: kept.item.titulo, again: kept.again});
});

onHost('imgSaved', (r) => {
  if (!r) return;
  const job = pending.get(r.req);
  pending.delete(r.req);
  // A link is kept already; a failed image adds nothing: the error says why.
  if (job && job.kind === 'link') linkAnswered(job.id, r);
  else if (r.error) toast(r.error, true);
  else if (job && r.file)
    store.set('velumo.tablero', [{id: newId(), url: '', archivo: r.file, titulo: r.title || '', desc: r.desc || '', tablero: job.tablero || ''}, ...board()]);
  render();
});

onHost('captureKey', (k) => { if (k && typeof k === 'object') captureKeyState(k); });
onHost('a11y', (on) => {
  // null: this desktop has no switch that Velumo can read.
  $('set-a11y-row').hidden = $('set-a11yhelp').hidden = typeof on !== 'boolean';
  $('set-a11y').checked = on === true;
});

// A page's text, for the reader.
onHost('text', (r) => {
  if (!r) return;
  if (r.error) { toast(r.error, true); return; }
  const doc = new DOMParser().parseFromString(r.body, 'text/html');
  $('reader').hidden = false;
  $('reader-title').textContent = doc.title || 'Sin título';
  $('reader-text').textContent = (doc.body ? doc.body.innerText || doc.body.textContent : r.body).trim().slice(0, 20000);
});

function wireInspiration() {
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
}
