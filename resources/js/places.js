'use strict';
// Lugares: a typed place looked up on the map, on a card beside the event or in the event form.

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
  for (const id of ['place-map', 'place-look', 'place-look-credit']) $(id).hidden = true;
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
  const place = {q, lat: r.lat, lon: r.lon, name: r.name || q, map: r.map || '', look: r.look || '',
    lookAuthor: r.lookAuthor || '', lookLicence: r.lookLicence || ''};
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
  // The street photo's credit, as its licence asks, the same as in the street-level window (a
  // place kept before credits were kept names only the service).
  const credit = ['Foto de ' + (p.lookAuthor || 'autor desconocido')];
  if (p.lookLicence) credit.push('licencia ' + p.lookLicence);
  $('place-look-credit').hidden = !p.look;
  $('place-look-credit').textContent = !p.look ? ''
    : 'lookAuthor' in p ? credit.join(' · ') + ' — Panoramax' : 'Foto: Panoramax';
}

function placeOp(op) {
  if (placeShown) post({op, lat: placeShown.lat, lon: placeShown.lon, title: placeShown.name});
}

onHost('place', (r) => { if (r && typeof r === 'object') placeFound(r); });

function wirePlaces() {
  // One place card, shown where it was asked for: on the event, or in the form.
  $('event-place-show').addEventListener('click', () => {
    if (!eventShown) return;
    $('event-detail').append($('place-card'));
    findPlace(eventShown.place);
  });
  $('place-find').addEventListener('click', () => {
    $('place-slot').append($('place-card'));
    findPlace($('event-form').place.value);
  });
  $('event-form').place.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); $('place-slot').append($('place-card')); findPlace(e.target.value); }
  });
  $('place-look-open').addEventListener('click', () => placeOp('lookOpen'));
  $('place-maps-open').addEventListener('click', () => placeOp('mapsOpen'));
}
