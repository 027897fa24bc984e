'use strict';
// Inspiración: saved links and images, on boards.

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
