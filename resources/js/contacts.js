'use strict';
// Contactos: the desktop's address books, searched in the Agenda, and their birthdays as events.

// ---- Contacts, and their birthdays in the agenda ----

let contactList = [];
let birthdays = [];  // made from the contacts when they arrive

const fullName = (c) => [c.first, c.last].filter(Boolean).join(' ') || c.org || 'Sin nombre';

function renderContacts() {
  const list = $('contacts'); list.replaceChildren();
  const words = searchWords($('contacts-search').value);
  const text = (c) => fold([fullName(c), c.org, c.job, ...(c.phones || []), ...(c.emails || [])].join(' ')).folded;
  const shown = contactList.filter((c) => words.every((w) => text(c).includes(w))).slice(0, 100);
  if (!shown.length) empty(list, contactList.length ? 'Ningún contacto coincide.' : 'No hay contactos en tus libretas de direcciones.');
  for (const c of shown) {
    const details = [c.phones && c.phones[0], c.emails && c.emails[0], c.org].filter(Boolean).join(' · ');
    list.append(el('li', {}, el('div', {className: 'grow'}, el('div', {}, marked(fullName(c), words)),
      details ? el('div', {className: 'meta', textContent: details}) : '')));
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
