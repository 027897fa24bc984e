'use strict';
// Contactos: the desktop's address books, searched in the Agenda, and their birthdays as events.

// ---- Contacts, and their birthdays in the agenda ----

let contactList = [];
let birthdays = [];  // made from the contacts when they arrive

const fullName = (c) => [c.first, c.last].filter(Boolean).join(' ') || c.org || 'Sin nombre';

let contactOpen = null;  // the id of the contact whose card is open

const digitsOf = (s) => s.replace(/\D/g, '');

// A word is found in the contact's text, or, when it is written as a phone number, in the digits
// of one of its phones ("611223" finds "611 223 344").
function contactMatches(c, words) {
  const text = fold([fullName(c), c.org, c.job, ...(c.phones || []), ...(c.emails || [])].join(' ')).folded;
  const phones = (c.phones || []).map(digitsOf);
  const phoneLike = (w) => /^[+\d().\-/]+$/.test(w) && /\d/.test(w);
  return words.every((w) => text.includes(w) || (phoneLike(w) && phones.some((p) => p.includes(digitsOf(w)))));
}

// "17 de mayo de 1990", or without the year when the address book has none.
function birthdayText(iso) {
  const [y, m, d] = (iso || '').split('-').map(Number);
  if (!m || !d) return '';
  const day = new Date(2000, m - 1, d).toLocaleDateString('es-ES', {day: 'numeric', month: 'long'});
  return y ? `${day} de ${y}` : day;
}

// The contact's phones and e-mail addresses with their actions (the desktop's programs for
// tel: and mailto: links), its addresses and its birthday.
function contactCard(c) {
  const row = (label, text, link) => el('li', {}, el('span', {className: 'meta', textContent: label}),
    el('span', {className: 'grow', textContent: text}),
    link ? el('a', {className: 'button small', href: link.href, textContent: link.label, ariaLabel: `${link.label} a ${text}`}) : '');
  const rows = [
    ...(c.phones || []).map((p) => row('Teléfono', p, {href: 'tel:' + p.replace(/[^\d+]/g, ''), label: 'Llamar'})),
    ...(c.emails || []).map((m) => row('Correo', m, {href: 'mailto:' + encodeURI(m), label: 'Escribir'})),
    ...(c.addrs || (c.addr ? [c.addr] : [])).map((a) => row('Dirección', a)),
  ];
  if (c.job || (c.org && fullName(c) !== c.org)) rows.push(row('Trabajo', [c.job, c.org].filter(Boolean).join(', ')));
  if (birthdayText(c.birthday)) rows.push(row('Cumpleaños', birthdayText(c.birthday)));
  if (!rows.length) rows.push(el('li', {className: 'empty', textContent: 'Sin teléfonos, correos ni direcciones.'}));
  return el('ul', {className: 'list contact-card', id: 'contact-card'}, ...rows);
}

function renderContacts() {
  const list = $('contacts'); list.replaceChildren();
  const words = searchWords($('contacts-search').value);
  const shown = contactList.filter((c) => contactMatches(c, words)).slice(0, 100);
  if (!shown.length) empty(list, contactList.length ? 'Ningún contacto coincide.' : 'No hay contactos en tus libretas de direcciones.');
  for (const c of shown) {
    const details = [c.phones && c.phones[0], c.emails && c.emails[0], c.org].filter(Boolean).join(' · ');
    const open = contactOpen === c.id;
    const name = el('button', {type: 'button', className: 'link', title: 'Ver los datos de ' + fullName(c)}, marked(fullName(c), words));
    name.setAttribute('aria-expanded', String(open));
    name.addEventListener('click', () => { contactOpen = open ? null : c.id; renderContacts(); $('contacts').querySelector('[aria-expanded=true]')?.focus(); });
    list.append(el('li', {className: open ? 'contact open' : 'contact'}, el('div', {className: 'grow'}, el('div', {}, name),
      details ? el('div', {className: 'meta', textContent: details}) : '', open ? contactCard(c) : '')));
  }
}

// Each birthday's next day within the agenda's two months, as an all-day event of its own.
function birthdayEvents() {
  const out = [];
  const now = new Date(today() + 'T00:00:00');
  for (const c of contactList) {
    if (!c.birthday) continue;
    const [, m, d] = c.birthday.split('-').map(Number);
    for (const year of [now.getFullYear(), now.getFullYear() + 1]) {
      const day = new Date(year, m - 1, d);
      if (day.getMonth() !== m - 1) continue;  // 29 February in a year without it
      if (day < now || day - now > 62 * 86400000) continue;
      out.push({id: 'cumple-' + c.id + '-' + year, eid: '', title: 'Cumpleaños de ' + (c.first || fullName(c)),
        date: today(day), time: '', dur: 24, hours: 24, place: '', cal: 'Cumpleaños', color: '#d35400',
        calId: '', writable: false, rid: '', birthday: true});
      break;
    }
  }
  return out;
}

function contactsArrived(records) {
  contactList = records;
  birthdays = birthdayEvents();
  renderContacts();
  renderAgenda();
}

onHost('contacts', (records) => { if (Array.isArray(records)) contactsArrived(records); });
onHost('contactsError', (text) => {
  if (typeof text !== 'string') return;
  $('contacts-status').hidden = false;
  $('contacts-status').textContent = text;
});
onShown('agenda', () => post({op: 'contacts'}));

function wireContacts() {
  $('contacts-search').addEventListener('input', renderContacts);
}
