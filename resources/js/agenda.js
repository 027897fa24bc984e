'use strict';
// Agenda: events and reminders from the desktop's calendars, the event form, and the notices
// the page schedules with the host.

// ---- Agenda ----

let agenda = {events: [], reminders: [], calendars: []};
let agendaView = 'lista';   // lista, dia, semana, mes
let agendaDay = today();    // the day the day, week and month views show
let eventShown = null;      // the event on the detail card
let eventEditing = null;    // the event the form changes; null: a new one
let eventPending = null;    // the ref of the form's add or change that the calendar has not answered
let agendaLoaded = false;   // the first agenda (or the calendars' failure) has come

const clock = (d) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

function eventStart(e) { return new Date(`${e.date}T${e.time || '00:00'}:00`); }

// The end: a timed event lasts its real length; an all-day one whole days (at least one).
function eventEnd(e) {
  const hours = typeof e.hours === 'number' ? e.hours : (e.dur || 0);
  if (!e.time) {
    const end = eventStart(e);
    end.setDate(end.getDate() + Math.max(1, Math.round(hours / 24)));
    return end;
  }
  return new Date(eventStart(e).getTime() + hours * 3600000);
}

// Two occurrences of a series on one day share their id; the occurrence (rid) tells them apart.
const sameEvent = (a, b) => a.id === b.id && (a.rid || '') === (b.rid || '');

// The desktop makes a calendar of the contacts' birthdays itself: then the page adds none.
const desktopBirthdays = () => agenda.calendars.some((c) => c.birthdays);

// The calendars' events and the contacts' birthdays.
const allEvents = () => [...agenda.events, ...(desktopBirthdays() ? [] : birthdays)];

// What an empty list says: nothing, or that the agenda has not come yet.
const noEvents = (text) => agendaLoaded ? text : 'Cargando la agenda…';

// The events that touch a day (those begun earlier and still going included), by start.
function eventsOn(iso) {
  const from = new Date(iso + 'T00:00:00'), to = new Date(addDays(iso, 1) + 'T00:00:00');
  // An event that begins on a later day cannot touch this one (checked on the text, at once).
  return allEvents().filter((e) => e.date <= iso && eventStart(e) < to && (eventEnd(e) > from || (+eventEnd(e) === +eventStart(e) && eventStart(e) >= from)))
    .sort((a, b) => eventStart(a) - eventStart(b));
}

function dayLabel(iso) {
  if (iso === today()) return 'Hoy';
  if (iso === addDays(today(), 1)) return 'Mañana';
  return new Date(iso + 'T00:00:00').toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'});
}

const shortDay = (d) => d.toLocaleDateString('es-ES', {day: 'numeric', month: 'short'});

// "09:30–11:00", "Todo el día", "Desde el 20 dic · hasta las 11:00"…, as seen from the day `iso`.
function eventTimes(e, iso = e.date) {
  const start = eventStart(e), end = eventEnd(e);
  const lastDay = +end === +start ? e.date : today(new Date(end.getTime() - 1));  // an instant at 00:00 is on its day
  if (!e.time) return lastDay > e.date ? `Todo el día, hasta el ${shortDay(new Date(lastDay + 'T00:00:00'))}` : 'Todo el día';
  if (lastDay === e.date) return +end === +start ? clock(start) : `${clock(start)}–${clock(end)}`;
  const from = e.date < iso ? `Desde el ${shortDay(start)}` : `Desde las ${clock(start)}`;
  const until = lastDay === iso ? `hasta las ${clock(end)}` : `hasta el ${shortDay(end)}, ${clock(end)}`;
  return `${from} · ${until}`;
}

function eventItem(e, iso) {
  const inProgress = eventStart(e) <= new Date() && eventEnd(e) > new Date();
  const li = el('li', {className: 'event' + (eventShown && sameEvent(eventShown, e) ? ' current' : '')},
    el('span', {className: 'dot', style: `background:${e.color || 'var(--accent)'}`}),
    el('button', {type: 'button', className: 'link grow', textContent: e.title || 'Sin título',
      title: 'Ver los detalles de ' + (e.title || 'este evento'), onclick: () => showEvent(e)}),
    inProgress ? el('span', {className: 'badge', textContent: 'Ahora'}) : '',
    el('span', {className: 'meta', textContent: eventTimes(e, iso) + (e.place ? ' · ' + e.place : '')}));
  li.dataset.cal = e.calId || '';
  return li;
}

function renderAgenda() {
  for (const b of document.querySelectorAll('[data-agenda-view]')) b.setAttribute('aria-selected', String(b.dataset.agendaView === agendaView));
  $('agenda-nav').hidden = agendaView === 'lista';
  // The hour grid and the month once the agenda has come; until then the list says it is coming.
  const grid = agendaView !== 'lista' && agendaLoaded;
  const box = $('events');
  box.hidden = grid;
  $('agenda-grid').hidden = !grid;
  $('agenda-card').classList.toggle('wide', agendaView === 'semana' || agendaView === 'mes');
  box.replaceChildren();
  if (grid) renderGrid($('agenda-grid'));
  else if (agendaView === 'lista') renderList(box);
  else { $('agenda-day').textContent = ''; empty(box, noEvents('')); }
  renderEventDetail();
  renderReminders();
  fillCalendars();
  scheduleNotices();
}
onRender(renderAgenda);

// The next 60 days, grouped by day; an event in progress shows under today. A day is made again
// only when what it shows changes; the box is emptied before each view is drawn, so the days kept
// go back in.
let agendaDays = null;
function renderList(box) {
  // One pass over the events: each later day holds those that begin on it; a day is put in
  // order by start only when it is shown.
  const first = today(), last = addDays(first, 59), later = new Map();
  for (const e of allEvents()) {
    if (e.date <= first || e.date > last) continue;
    if (!later.has(e.date)) later.set(e.date, []);
    later.get(e.date).push(e);
  }
  const days = [], now = new Date();
  let shown = 0;
  for (let i = 0, iso = first; i < 60 && shown < 80; i++, iso = addDays(iso, 1)) {
    const day = i === 0 ? eventsOn(iso).filter((e) => eventEnd(e) > now || e.date === iso)
      : (later.get(iso) || []).map((e) => ({e, at: eventStart(e).getTime()})).sort((a, b) => a.at - b.at).map((x) => x.e);
    if (!day.length) continue;
    // What each row shows: the event, its times from this day, "Ahora", the card's mark.
    const sig = [dayLabel(iso), ...day.map((e) => JSON.stringify(e) + eventTimes(e, iso) +
      (eventStart(e) <= now && eventEnd(e) > now) + !!(eventShown && sameEvent(eventShown, e)))].join('\u0000');
    days.push({iso, day, sig});
    shown += day.length;
  }
  agendaDays = agendaDays || new RowList(box, {key: (d) => d.iso, signature: (d) => d.sig, make: (d) => {
    const list = el('ul', {className: 'list'});
    for (const e of d.day) list.append(eventItem(e, d.iso));
    return el('li', {className: 'day'}, el('h3', {textContent: dayLabel(d.iso)}), list);
  }});
  agendaDays.show(days, noEvents('No hay eventos próximos.'));
}

// A reminder of the desktop's, which the host completes.
function reminderItem(r) {
  const box = el('input', {type: 'checkbox', title: 'Completar', ariaLabel: 'Completar «' + (r.title || 'Sin título') + '»'});
  box.addEventListener('change', () => post({op: 'done', id: r.id}));
  return el('li', {}, box, el('span', {className: 'grow', textContent: r.title || 'Sin título'}),
    el('span', {className: 'meta', textContent: r.date ? formatDate(r.date) + (r.time ? ' a las ' + r.time : '') : r.list || ''}));
}

// "Se repite cada semana", from the record's `repeat`; empty for an event that does not repeat.
function repeatText(repeat) {
  const every = {dia: 'cada día', semana: 'cada semana', mes: 'cada mes', 'año': 'cada año'}[repeat];
  return every ? 'Se repite ' + every : repeat ? 'Se repite' : '';
}

function showEvent(e) {
  eventShown = e;
  eventConfirm = null;
  $('event-confirm').hidden = true;
  renderAgenda();
  $('event-detail').focus();
}

function renderEventDetail() {
  const card = $('event-detail');
  // The shown event as the last sync has it (it may have changed or gone).
  if (eventShown) eventShown = allEvents().find((x) => sameEvent(x, eventShown)) || null;
  card.hidden = !eventShown;
  if (!eventShown) return;
  const e = eventShown;
  $('event-title').textContent = e.title || 'Sin título';
  $('event-cal-dot').style.background = e.color || 'var(--accent)';
  $('event-cal').textContent = e.cal || 'Calendario';
  $('event-when').textContent = `${dayLabel(e.date)} · ${eventTimes(e)}${zoneText(e) ? ' · ' + zoneText(e) : ''}`;
  $('event-repeat').textContent = repeatText(e.repeat);
  $('event-repeat').hidden = !repeatText(e.repeat);
  $('event-place').textContent = e.place || '';
  $('event-place-row').hidden = !e.place;
  $('event-notes').textContent = e.notes || '';
  $('event-notes').hidden = !e.notes;
  const editable = e.writable && e.eid;
  $('event-edit').hidden = $('event-delete').hidden = !editable;
  $('event-readonly').hidden = !!editable;
  $('event-readonly').textContent = e.birthday ? 'Un cumpleaños de tus contactos: se cambia en la libreta de direcciones.' : 'Este calendario no admite cambios desde Velumo.';
}

// The card's question before a change: `one` names the first answer, "Toda la serie" the other
// (only for a repeating event); `run` gets the scope chosen, `cancel` runs on Cancelar.
let eventConfirm = null;
function askScope(text, one, run, cancel = null, several = true) {
  eventConfirm = {run, cancel};
  $('event-confirm').hidden = false;
  $('event-confirm-text').textContent = text;
  $('event-delete-one').textContent = one;
  $('event-delete-all').hidden = !several;
  $('event-delete-one').focus();
}

function answerScope(scope) {
  const asked = eventConfirm;
  eventConfirm = null;
  $('event-confirm').hidden = true;
  if (!asked) return;
  if (scope) asked.run(scope); else if (asked.cancel) asked.cancel();
}

function askDelete() {
  const e = eventShown;
  if (!e) return;
  askScope(e.rid ? `«${e.title}» se repite. ¿Qué quieres borrar?` : `¿Borrar «${e.title}»?`, e.rid ? 'Solo este' : 'Borrar',
    deleteEvent, null, !!e.rid);
}

function deleteEvent(scope) {
  const e = eventShown;
  if (!e) return;
  post({op: 'eventDel', eid: e.eid, calId: e.calId, rid: e.rid || '', scope, ref: e.id});
}

// ---- The event form: a new event, or changes to one ----


function fillCalendars() {
  const pick = $('event-form').calId;
  const writable = agenda.calendars.filter((c) => c.writable && c.id);
  const chosen = pick.value || (writable.find((c) => c.title === hostSettings.newCal) || writable[0] || {}).id || '';
  pick.replaceChildren(...writable.map((c) => el('option', {value: c.id, textContent: c.source ? `${c.title} (${c.source})` : c.title})));
  if (!writable.length) pick.append(el('option', {value: '', textContent: 'El calendario predeterminado'}));
  pick.value = chosen;
}

function openEventForm(e = null) {
  eventEditing = e;
  const f = $('event-form');
  f.hidden = false;
  f.reset();
  $('event-form-title').textContent = e ? 'Cambiar el evento' : 'Nuevo evento';
  $('event-submit').textContent = e ? 'Guardar cambios' : 'Añadir a la agenda';
  $('event-scope-row').hidden = !(e && e.rid);
  $('event-repeat-row').hidden = !!e;
  $('event-date-error').hidden = true;
  $('event-dur-error').hidden = true;
  // A new form is a new request: an answer still due for an earlier one does not close it.
  eventPending = null;
  $('event-submit').disabled = false;
  fillCalendars();
  f.date.value = typedDate(e ? e.date : agendaView === 'lista' ? today() : agendaDay);
  if (e) {
    f.title.value = e.title; f.time.value = e.time; f.place.value = e.place;
    f.dur.value = String(e.time ? Math.round((e.hours || e.dur) * 4) / 4 : 1).replace('.', ',');
    f.calId.value = e.calId; f.calId.disabled = true;
  } else {
    f.calId.disabled = false;
  }
  f.title.focus();
}

function closeEventForm() {
  $('event-form').hidden = true;
  eventEditing = null;
  $('place-card').hidden = true;
}

// Hours as people write them: "1,5", "1.5" or "1:30"; empty is one hour. null: not a duration.
function parseHours(text) {
  const t = text.trim();
  if (!t) return 1;
  let hours = null, r;
  if (/^(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) hours = Number(t.replace(',', '.'));
  else if ((r = /^(\d+):([0-5]\d)$/.exec(t))) hours = Number(r[1]) + Number(r[2]) / 60;
  return hours > 0 && hours <= 24 * 3653 ? hours : null;
}

function submitEvent(f) {
  const date = parseTypedDate(f.date.value);
  $('event-date-error').hidden = !!date;
  if (!date) { f.date.focus(); return; }
  // An all-day event has no length to read.
  const dur = f.time.value ? parseHours(f.dur.value) : 1;
  $('event-dur-error').hidden = dur !== null;
  if (dur === null) { f.dur.focus(); return; }
  const fields = {title: f.title.value.trim(), date, time: f.time.value, dur, place: f.place.value.trim()};
  const ref = newId();
  if (eventEditing) {
    const e = eventEditing;
    post({op: 'eventEdit', ...fields, eid: e.eid, calId: e.calId, rid: e.rid || '', scope: f.scope.value, ref});
  } else {
    // The lead time of Ajustes becomes the event's own reminder, so other calendars show it too.
    const lead = store.get('velumo.avisos', 10);
    post({op: 'add', ref, ...fields, repeat: f.repeat.value, calId: f.calId.value || undefined,
      ...(fields.time && lead > 0 ? {alarms: [lead]} : {})});
  }
  eventPending = ref;
  $('event-submit').disabled = true;  // until the calendar answers this request
}

// The calendar's answer to a request of the form: `text` when it was saved, null when it failed
// (the error is shown by itself). Only the answer to the pending request opens the button again.
function eventAnswered(ref, text) {
  if (ref !== eventPending) { if (text) toast(text); return; }
  eventPending = null;
  $('event-submit').disabled = false;
  if (!text) return;
  closeEventForm();
  toast(text);
}

function wireAgenda() {
  $('event-new').addEventListener('click', () => openEventForm());
  $('event-cancel').addEventListener('click', closeEventForm);
  $('event-form').addEventListener('submit', (e) => { e.preventDefault(); submitEvent(e.target); });
  $('event-form').addEventListener('keydown', (e) => { if (e.key === 'Escape') closeEventForm(); });
  for (const b of document.querySelectorAll('[data-agenda-view]'))
    b.addEventListener('click', () => { agendaView = b.dataset.agendaView; renderAgenda(); });
  const step = (n) => { agendaDay = agendaView === 'mes' ? addMonths(agendaDay, n) : addDays(agendaDay, agendaView === 'semana' ? 7 * n : n); renderAgenda(); };
  $('agenda-prev').addEventListener('click', () => step(-1));
  $('agenda-next').addEventListener('click', () => step(1));
  $('agenda-today').addEventListener('click', () => { agendaDay = today(); renderAgenda(); });
  $('event-edit').addEventListener('click', () => openEventForm(eventShown));
  $('event-delete').addEventListener('click', askDelete);
  $('event-delete-one').addEventListener('click', () => answerScope('este'));
  $('event-delete-all').addEventListener('click', () => answerScope('todos'));
  $('event-delete-cancel').addEventListener('click', () => answerScope(null));
  wireGrid();
}

// ---- Notices: the page schedules them with the host for events and tasks with a time ----

let noticesSent = null;
let agendaSynced = false;  // before the first agenda, a schedule would drop the events' notices
let agendaHeard = false;   // an agenda has come from the host

// One occurrence among those of its series (two may share a day, and so an id).
const occurrenceKey = (e) => e.id + (e.rid ? '-' + e.rid : '');

// How long before an event its notice comes, as the notice says it.
function noticeLead(minutes) {
  const n = Math.round(minutes);
  const count = (k, word) => `${k} ${word}${k === 1 ? '' : 's'}`;
  if (n === 0) return 'Empieza ahora';
  if (n < 0) return -n < 60 ? `Empezó hace ${count(-n, 'minuto')}` : 'Ya ha empezado';
  if (n < 60) return `Dentro de ${count(n, 'minuto')}`;
  if (n === 60) return 'Dentro de una hora';
  if (n % 1440 === 0) return n === 1440 ? 'Dentro de un día' : `Dentro de ${n / 1440} días`;
  return `Dentro de ${count(Math.floor(n / 60), 'hora')}${n % 60 ? ' y ' + count(n % 60, 'minuto') : ''}`;
}

// An event's notices, in minutes before its start: its own reminders, else for a timed event
// the lead time of Ajustes. "Sin avisos" (0) silences them all.
function noticeLeads(e, lead) {
  if (!(lead > 0)) return [];
  const own = Array.isArray(e.alarms) ? [...new Set(e.alarms.filter((m) => Number.isFinite(m)))] : [];
  if (own.length) return own;
  return e.time ? [lead] : [];
}

// The id of an event's notice: the occurrence, and of one of several reminders its minutes after
// a '~'.
const noticeId = (e, minutes, several) => 'e' + occurrenceKey(e) + (several ? '~' + minutes : '');

// The event of a notice's id (without its 'e'), for "Abrir".
function eventOfNotice(key) {
  const oneOfSeveral = (x) => key.startsWith(occurrenceKey(x) + '~') &&
    /^-?\d+(\.\d+)?$/.test(key.slice(occurrenceKey(x).length + 1));
  return agenda.events.find((x) => key === occurrenceKey(x)) || agenda.events.find(oneOfSeveral);
}

function scheduleNotices() {
  if (isMini || !agendaSynced) return;
  const lead = store.get('velumo.avisos', 10);
  // The moments first, and the texts only of the 60 soonest that are sent.
  const now = Date.now(), due = [];
  for (const e of agenda.events) {
    const leads = noticeLeads(e, lead);
    if (!leads.length) continue;
    const start = eventStart(e).getTime();
    for (const m of leads) {
      const at = start - m * 60000;
      if (at > now + 10000 && at < now + 14 * 86400000) due.push({at, e, m, several: leads.length > 1});
    }
  }
  for (const t of tasks()) {
    if (t.hecha || !t.vence || !t.hora) continue;
    const at = new Date(`${t.vence}T${t.hora}:00`).getTime();
    if (at > now + 10000) due.push({at, t});
  }
  due.sort((a, b) => a.at - b.at);
  const list = due.slice(0, 60).map(({at, e, m, several, t}) => {
    if (t) return {id: 't' + t.id, at: at / 1000, title: 'Tarea: ' + t.texto, body: `Para hoy a las ${t.hora}`};
    const when = e.time ? `${noticeLead(m)} · ${eventTimes(e)}`
      : `${new Date(e.date + 'T00:00:00').toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'})} · ${eventTimes(e)}`;
    const notice = {id: noticeId(e, m, several), at: at / 1000, title: e.title || 'Evento', body: `${when}${e.place ? ' · ' + e.place : ''}`};
    // For a notice shown late or put off, which then says the time until the start anew.
    if (e.time) notice.starts = eventStart(e).getTime() / 1000;
    return notice;
  });
  const text = JSON.stringify(list.slice(0, 60));
  if (text === noticesSent) return;  // the host keeps the schedule; only changes are sent
  noticesSent = text;
  post({op: 'notify', list: list.slice(0, 60)});
}

// ---- Reminders in the Agenda: the calendars' and Velumo's own tasks with a date, by when due ----

// The moment something is due: its time, or the end of its day; null without a date.
function dueAt(date, time) {
  if (!date) return null;
  return time ? new Date(`${date}T${time}:00`) : new Date(addDays(date, 1) + 'T00:00:00');
}

// Both kinds in one list, the soonest due first; the calendars' reminders without a date last.
function agendaReminders() {
  const own = tasks().filter((t) => !t.hecha && t.vence).map((t) => ({task: t, due: dueAt(t.vence, t.hora)}));
  const theirs = agenda.reminders.map((r) => ({reminder: r, due: dueAt(r.date, r.time)}));
  return [...own, ...theirs].sort((a, b) => (a.due ? +a.due : Infinity) - (b.due ? +b.due : Infinity) || 0);
}

function renderReminders() {
  const list = $('reminders'); list.replaceChildren();
  const all = agendaReminders(), now = new Date();
  if (!all.length) empty(list, 'No hay recordatorios pendientes.');
  for (const x of all) {
    const li = x.task ? taskItem(x.task, true) : reminderItem(x.reminder);
    const late = x.due && x.due <= now;
    // The title, and under it when it is due.
    const title = li.querySelector('.grow'), meta = li.querySelector('.meta');
    const when = el('div', {className: 'meta'});
    if (late) when.append(el('span', {className: 'badge late', textContent: 'Fuera de plazo'}), ' ');
    if (meta) { when.append(meta.textContent); meta.remove(); }
    title.classList.remove('grow');
    const column = el('div', {className: 'grow'});
    title.replaceWith(column);
    column.append(el('div', {className: 'reminder-title'}, title), when);
    li.append(el('span', {className: 'tag', textContent: x.task ? 'Velumo' : x.reminder.list || 'Recordatorios'}));
    if (late) li.classList.add('late');
    list.append(li);
  }
}

// ---- What the host sends ----

onHost('events', (events, m) => {
  if (!Array.isArray(events)) return;
  agenda = {events, reminders: m.reminders || [], calendars: m.calendars || []};
  agendaSynced = agendaLoaded = agendaHeard = true;
  render();
});
onHost('agendaError', (v) => { if (v) { agendaLoaded = true; render(); } });
// "Abrir" on an event's notice: its card, once show() has opened the Agenda (host.js).
onHost('go', (go) => {
  if (!go || isMini) return;
  const e = go.event && eventOfNotice(go.event);
  if (e) showEvent(e);
});
onHost('saved', (ref) => { if (typeof ref === 'string') eventAnswered(ref, 'Evento añadido a la agenda'); });
onHost('edited', (ref) => { if (typeof ref === 'string') eventAnswered(ref, 'Evento guardado'); });
onHost('deleted', (v) => { if (typeof v === 'string') { eventShown = null; toast('Evento borrado'); } });
// A failed add or change: its ref, for the form's button (host.js shows the error).
onHost('error', (text, m) => { if (typeof text === 'string' && typeof m.ref === 'string') eventAnswered(m.ref, null); });
// Once an agenda has come, the host's watch of the calendars says when to ask again.
onShown('agenda', () => { if (!agendaHeard) post({op: 'sync'}); });
