'use strict';
// The Agenda's hour grid (day and week) and its month: where each event goes, the views drawn
// from that, and moving events on them with the pointer or the keyboard. The events, the form
// and the card are agenda.js's.

// ---- Layout: plain functions of the events and the day, without the document ----

const HOUR = 3600000;
const GRID_MIN_HOURS = 0.5;  // a short event still shows its title
const MONTH_SHOWN = 3;       // lines of events in a day of the month
const WORKDAY_HOUR = 8;      // the grid opens scrolled to here

const midnight = (iso) => new Date(iso + 'T00:00:00').getTime();
// The hours of a day in the person's zone: 23 or 25 on the day the clocks change.
const dayHours = (iso) => Math.round((midnight(addDays(iso, 1)) - midnight(iso)) / 60000) / 60;
// Days from `first` to `iso` (the same count across a change of the clocks).
const dayIndex = (first, iso) => Math.round((midnight(iso) - midnight(first)) / 86400000);
// The Monday of a day's week.
const weekStart = (iso) => addDays(iso, -((new Date(iso + 'T00:00:00').getDay() + 6) % 7));
const monthStart = (iso) => iso.slice(0, 8) + '01';
function addMonths(iso, n) {
  const d = new Date(monthStart(iso) + 'T00:00:00');
  d.setMonth(d.getMonth() + n);
  return today(d);
}

// The last day an event touches (an instant at 00:00 is on its own day).
function lastDayOf(e) {
  const start = eventStart(e), end = eventEnd(e);
  return +end === +start ? e.date : today(new Date(end.getTime() - 1));
}

// An event of the row above the grid: all day, or lasting a day or more.
const isAllDay = (e) => !e.time || eventEnd(e) - eventStart(e) >= 24 * HOUR;

// The events of `count` days from `first`, each under every day it touches, by start (longer
// first): one pass over the events, and per event only over the days it spans.
function eventsByDay(events, first, count) {
  const days = new Map();
  for (let i = 0; i < count; i++) days.set(addDays(first, i), []);
  const last = addDays(first, count - 1);
  for (const e of events) {
    if (!e.date || e.date > last) continue;  // begins later (on the text, at once)
    const end = lastDayOf(e);
    if (end < first) continue;
    const from = e.date < first ? first : e.date, to = end > last ? last : end;
    for (let i = dayIndex(first, from), n = dayIndex(first, to); i <= n; i++) days.get(addDays(first, i)).push(e);
  }
  const key = (e) => [eventStart(e).getTime(), eventEnd(e).getTime()];
  for (const list of days.values()) {
    const keys = new Map(list.map((e) => [e, key(e)]));
    list.sort((a, b) => keys.get(a)[0] - keys.get(b)[0] || keys.get(b)[1] - keys.get(a)[1]);
  }
  return days;
}

// Where an instant falls in a day's column, in hours from the top. `real`: the hours as they
// pass (a day the clocks change has 23 or 25 of them); otherwise as the clock reads them, so that
// the days of a week share the hours down the side.
function hourOf(ms, iso, real) {
  const from = midnight(iso), to = midnight(addDays(iso, 1));
  if (ms <= from) return 0;
  if (ms >= to) return real ? dayHours(iso) : 24;
  if (real) return (ms - from) / HOUR;
  const d = new Date(ms);
  return d.getHours() + d.getMinutes() / 60 + d.getSeconds() / 3600;
}

// The hours down the side of a day: where each begins and what the clock says then.
function hourMarks(iso, real) {
  const n = real ? Math.round(dayHours(iso)) : 24, from = midnight(iso);
  return Array.from({length: n}, (_, k) => ({at: k, label: real ? clock(new Date(from + k * HOUR)) : String(k).padStart(2, '0') + ':00'}));
}

// The date and time at `h` hours from the top of a day's column.
function timeAt(iso, h, real) {
  if (real) {
    const d = new Date(midnight(iso) + Math.round(h * 60) * 60000);
    return {date: today(d), time: clock(d)};
  }
  const m = Math.max(0, Math.min(24 * 60 - 1, Math.round(h * 60)));
  return {date: iso, time: `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`};
}

// The timed events of a day placed in its column: top and bottom in hours, and side by side
// where they overlap (`col` of `cols` in a run of events that overlap one another). An event that
// crosses midnight shows on both days, cut at the edge (`before`, `after`).
function placeDay(events, iso, real) {
  const span = real ? dayHours(iso) : 24, from = midnight(iso), to = midnight(addDays(iso, 1));
  const placed = [];
  for (const e of events) {
    if (isAllDay(e)) continue;
    const s = eventStart(e).getTime(), en = eventEnd(e).getTime();
    if (s >= to || (en <= from && !(en === s && s >= from))) continue;
    const top = Math.min(hourOf(s, iso, real), span - GRID_MIN_HOURS);
    const bottom = Math.min(span, Math.max(hourOf(en, iso, real), top + GRID_MIN_HOURS));
    placed.push({e, top, bottom, before: s < from, after: en > to});
  }
  placed.sort((a, b) => a.top - b.top || b.bottom - a.bottom);
  let run = [], columns = [], runEnd = -Infinity;
  const close = () => { for (const p of run) p.cols = columns.length; run = []; columns = []; runEnd = -Infinity; };
  for (const p of placed) {
    if (p.top >= runEnd) close();
    let col = columns.findIndex((bottom) => bottom <= p.top);
    if (col < 0) col = columns.push(p.bottom) - 1; else columns[col] = p.bottom;
    p.col = col;
    run.push(p);
    runEnd = Math.max(runEnd, p.bottom);
  }
  close();
  return placed;
}

// The row above the grid for `count` days from `first`: each all-day or multi-day event as a bar
// from its first to its last day shown (`from`, `to` as day indexes), in lanes that do not
// overlap; `before`/`after` when it goes on beyond the days shown.
function allDayBars(byDay, first, count) {
  const seen = new Set(), bars = [];
  for (const list of byDay.values()) {
    for (const e of list) {
      if (!isAllDay(e) || seen.has(e)) continue;
      seen.add(e);
      const end = lastDayOf(e);
      bars.push({e, from: Math.max(0, dayIndex(first, e.date)), to: Math.min(count - 1, dayIndex(first, end)),
        before: e.date < first, after: dayIndex(first, end) > count - 1});
    }
  }
  bars.sort((a, b) => a.from - b.from || (b.to - b.from) - (a.to - a.from));
  const lanes = [];
  for (const b of bars) {
    let lane = lanes.findIndex((to) => to < b.from);
    if (lane < 0) lane = lanes.push(b.to) - 1; else lanes[lane] = b.to;
    b.lane = lane;
  }
  return bars;
}

// The month of a day as weeks from Monday: each day with up to `max` lines of events, the last
// of them "+N más" when there are more.
function monthWeeks(iso, events, max = MONTH_SHOWN) {
  const first = weekStart(monthStart(iso)), lastOfMonth = addDays(addMonths(iso, 1), -1);
  const count = dayIndex(first, weekStart(lastOfMonth)) + 7;
  const byDay = eventsByDay(events, first, count), month = iso.slice(0, 7), weeks = [];
  for (let w = 0; w < count / 7; w++) {
    const week = [];
    for (let i = 0; i < 7; i++) {
      const day = addDays(first, w * 7 + i), list = byDay.get(day);
      const shown = list.length <= max ? list : list.slice(0, max - 1);
      week.push({iso: day, inMonth: day.slice(0, 7) === month, shown, more: list.length - shown.length});
    }
    weeks.push(week);
  }
  return weeks;
}

// The new start of an event moved by `days` and `hours` (a quarter of an hour at a time), and
// its new length after `longer` hours more (at least a quarter of an hour).
function movedEvent(e, days, hours, longer = 0) {
  const s = eventStart(e);
  s.setDate(s.getDate() + days);
  const at = new Date(s.getTime() + Math.round(hours * 4) * 15 * 60000);
  const length = typeof e.hours === 'number' ? e.hours : (e.dur || 1);
  return {date: today(at), time: clock(at), dur: Math.max(0.25, Math.round((length + longer) * 4) / 4)};
}

// ---- Drawing ----

const HOUR_PX = 44;  // the height of an hour in the grid (styles.css draws its lines to match)
let gridScroll = null;   // where the hours were scrolled to, kept across renders
let gridSlot = null;     // the selected empty slot: {iso, top, len} in hours
let gridMoves = new Map();  // occurrence → {date, time, dur}: moves sent that the calendar has not yet shown
let gridMonthDay = null; // the selected day of the month view

const longDay = (iso) => new Date(iso + 'T00:00:00').toLocaleDateString('es-ES', {weekday: 'long', day: 'numeric', month: 'long'});
const durText = (h) => String(Math.round(h * 100) / 100).replace('.', ',');

// The events as drawn: those with a move on its way where they were put.
function gridEvents() {
  const all = allEvents();
  if (!gridMoves.size) return all;
  return all.map((e) => { const m = gridMoves.get(occurrenceKey(e)); return m ? {...e, ...m, hours: m.dur} : e; });
}

function say(text) { const live = $('agenda-live'); if (live) live.textContent = text; }

// The days the grid shows: one, or the week.
function gridDays() {
  return agendaView === 'dia' ? {first: agendaDay, count: 1} : {first: weekStart(agendaDay), count: 7};
}

function renderGrid(box) {
  const focused = document.activeElement && box.contains(document.activeElement) ? document.activeElement.dataset.key : null;
  const old = box.querySelector('.tg-scroll');
  if (old && gridScroll !== null) gridScroll = old.scrollTop;
  box.replaceChildren();
  if (agendaView === 'mes') renderMonth(box);
  else renderHours(box);
  if (focused) { const again = box.querySelector(`[data-key="${CSS.escape(focused)}"]`); if (again) again.focus(); }
}

// "16:00 en America/New_York": an event written in another zone, at its start in that zone; empty
// for one in the person's own zone (or a record without a zone).
function zoneText(e) {
  if (!e.zone || !e.time) return '';
  try {
    if (e.zone === Intl.DateTimeFormat().resolvedOptions().timeZone) return '';
    const at = eventStart(e).toLocaleTimeString('es-ES', {timeZone: e.zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23'});
    return `${at} en ${e.zone.replace(/_/g, ' ')}`;
  } catch (err) {
    return '';  // a zone this engine does not know
  }
}

function eventLabel(e, iso) {
  const zone = zoneText(e);
  return `${e.title || 'Sin título'}, ${eventTimes(e, iso)}${zone ? ' (' + zone + ')' : ''}${e.place ? ', ' + e.place : ''}${e.cal ? ', ' + e.cal : ''}`;
}

function renderHours(box) {
  const {first, count} = gridDays(), real = count === 1, span = real ? dayHours(first) : 24;
  const byDay = eventsByDay(gridEvents(), first, count), now = Date.now(), todayIso = today();
  $('agenda-day').textContent = count === 1 ? dayLabel(first) : `Semana del ${shortDay(new Date(first + 'T00:00:00'))}`;
  if (!gridSlot || dayIndex(first, gridSlot.iso) < 0 || dayIndex(first, gridSlot.iso) >= count)
    gridSlot = {iso: count === 1 ? first : (dayIndex(first, todayIso) >= 0 && dayIndex(first, todayIso) < 7 ? todayIso : first), top: 9, len: 1};
  const grid = el('div', {className: 'tgrid', role: 'group', ariaLabel: count === 1 ? 'Horas del día' : 'Horas de la semana'});
  grid.style.setProperty('--days', count);

  // The names of the days, and the row of all-day events.
  const head = el('div', {className: 'tg-head'}, el('span', {className: 'tg-corner'}));
  for (let i = 0; i < count; i++) {
    const iso = addDays(first, i), hours = dayHours(iso);
    const name = new Date(iso + 'T00:00:00').toLocaleDateString('es-ES', {weekday: 'short', day: 'numeric'});
    head.append(el('span', {className: 'tg-dayname' + (iso === todayIso ? ' today' : ''), textContent: name,
      title: hours !== 24 ? `Cambio de hora: este día tiene ${hours} horas` : ''},
      hours !== 24 ? el('small', {textContent: ` · ${hours} h`}) : ''));
  }
  const bars = allDayBars(byDay, first, count);
  const allDay = el('div', {className: 'tg-allday'}, el('span', {className: 'tg-corner', textContent: 'Todo el día'}));
  const lanes = el('div', {className: 'tg-lanes'});
  for (const b of bars) {
    const card = eventCard(b.e, addDays(first, b.from), 'tg-bar' + (b.before ? ' before' : '') + (b.after ? ' after' : ''));
    card.style.gridColumn = `${b.from + 1} / ${b.to + 2}`;
    card.style.gridRow = String(b.lane + 1);
    lanes.append(card);
  }
  allDay.append(lanes);

  // The hours down the side and a column per day.
  const scroll = el('div', {className: 'tg-scroll'});
  const body = el('div', {className: 'tg-body'});
  body.style.height = span * HOUR_PX + 'px';
  const side = el('div', {className: 'tg-side', ariaHidden: 'true'});
  for (const m of hourMarks(first, real)) {
    const label = el('span', {textContent: m.label});
    label.style.top = m.at * HOUR_PX + 'px';
    side.append(label);
  }
  body.append(side);
  for (let i = 0; i < count; i++) {
    const iso = addDays(first, i), colSpan = real ? span : 24;
    const col = el('div', {className: 'tg-col' + (iso === todayIso ? ' today' : ''), role: 'group', ariaLabel: longDay(iso)});
    col.dataset.iso = iso;
    if (!real && dayHours(iso) !== 24) col.classList.add('dst');
    for (const p of placeDay(byDay.get(iso), iso, real)) {
      const card = eventCard(p.e, iso, 'tg-event' + (p.before ? ' before' : '') + (p.after ? ' after' : ''));
      card.style.top = p.top * HOUR_PX + 'px';
      card.style.height = (p.bottom - p.top) * HOUR_PX - 2 + 'px';
      card.style.left = `calc(${(p.col / p.cols) * 100}% + 2px)`;
      card.style.width = `calc(${100 / p.cols}% - 4px)`;
      if (p.e.writable && p.e.eid && !p.after) card.append(el('span', {className: 'tg-resize', ariaHidden: 'true'}));
      col.append(card);
    }
    if (iso === todayIso) {
      const line = el('div', {className: 'tg-now', title: 'Ahora, ' + clock(new Date(now))});
      line.style.top = hourOf(now, iso, real) * HOUR_PX + 'px';
      col.append(line);
    }
    if (iso === gridSlot.iso) col.append(slotButton(colSpan));
    body.append(col);
  }
  scroll.append(body);
  grid.append(head, allDay, scroll);
  box.append(grid);
  // Opened at the working day; later renders keep where the person scrolled to.
  scroll.scrollTop = gridScroll === null ? WORKDAY_HOUR * HOUR_PX - 8 : gridScroll;
  gridScroll = scroll.scrollTop;
  scroll.addEventListener('scroll', () => { gridScroll = scroll.scrollTop; }, {passive: true});
}

function eventCard(e, iso, className) {
  const card = el('button', {type: 'button', className, ariaLabel: eventLabel(e, iso),
    ariaKeyShortcuts: e.writable && e.eid ? 'ArrowUp ArrowDown ArrowLeft ArrowRight Shift+ArrowUp Shift+ArrowDown' : ''},
    el('span', {className: 'tg-title', textContent: e.title || 'Sin título'}),
    e.time ? el('span', {className: 'tg-time', textContent: eventTimes(e, iso)}) : '',
    zoneText(e) ? el('span', {className: 'tg-time', textContent: zoneText(e)}) : '');
  card.style.setProperty('--c', e.color || 'var(--accent)');
  if (eventShown && sameEvent(eventShown, e)) card.classList.add('current');
  card.dataset.key = 'e' + occurrenceKey(e);
  card.dataset.iso = iso;
  return card;
}

function slotText(slot) {
  const {time} = timeAt(slot.iso, slot.top, agendaView === 'dia');
  const end = timeAt(slot.iso, slot.top + slot.len, agendaView === 'dia').time;
  return `${longDay(slot.iso)}, ${time}–${end}`;
}

// The selected empty slot: the keyboard's way to a new event.
function slotButton() {
  const b = el('button', {type: 'button', className: 'tg-slot', ariaLabel: 'Hueco libre: ' + slotText(gridSlot) + '. Intro para un evento nuevo.',
    ariaKeyShortcuts: 'ArrowUp ArrowDown ArrowLeft ArrowRight Shift+ArrowDown Enter N T'});
  b.dataset.key = 'slot';
  placeSlot(b);
  return b;
}

function placeSlot(b) {
  b.style.top = gridSlot.top * HOUR_PX + 'px';
  b.style.height = gridSlot.len * HOUR_PX - 2 + 'px';
  b.ariaLabel = 'Hueco libre: ' + slotText(gridSlot) + '. Intro para un evento nuevo.';
}

function renderMonth(box) {
  const label = new Date(monthStart(agendaDay) + 'T00:00:00').toLocaleDateString('es-ES', {month: 'long', year: 'numeric'});
  $('agenda-day').textContent = label.charAt(0).toUpperCase() + label.slice(1);
  if (!gridMonthDay || gridMonthDay.slice(0, 7) !== agendaDay.slice(0, 7)) gridMonthDay = agendaDay;
  const todayIso = today();
  const table = el('table', {className: 'month'}, el('caption', {className: 'visually-hidden', textContent: label}));
  const names = el('tr', {});
  for (const n of ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom']) names.append(el('th', {scope: 'col', textContent: n}));
  table.append(el('thead', {}, names));
  const rows = el('tbody', {});
  for (const week of monthWeeks(agendaDay, gridEvents())) {
    const tr = el('tr', {});
    for (const d of week) {
      const n = d.shown.length + d.more;
      const open = el('button', {type: 'button', className: 'm-day', textContent: String(Number(d.iso.slice(8))),
        ariaLabel: `${longDay(d.iso)}: ${n ? n === 1 ? 'un evento' : n + ' eventos' : 'nada'}. Abrir el día`,
        tabIndex: d.iso === gridMonthDay ? 0 : -1});
      open.dataset.key = 'm' + d.iso;
      open.dataset.iso = d.iso;
      const list = el('ul', {className: 'm-events'});
      for (const e of d.shown) {
        const item = el('li', {className: 'm-event' + (e.time ? '' : ' allday'), textContent: (e.time && e.date === d.iso ? e.time + ' ' : '') + (e.title || 'Sin título')});
        item.style.setProperty('--c', e.color || 'var(--accent)');
        list.append(item);
      }
      if (d.more) list.append(el('li', {className: 'm-more', textContent: `+${d.more} más`}));
      tr.append(el('td', {className: (d.inMonth ? '' : 'out') + (d.iso === todayIso ? ' today' : '')}, open, list));
    }
    rows.append(tr);
  }
  table.append(rows);
  box.append(table);
}

// ---- Direct manipulation ----

let gridDrag = null;  // {kind: 'new'|'move'|'size', ...} while the pointer holds something

// The column and hours under the pointer.
function pointAt(x, y) {
  const cols = Array.from(document.querySelectorAll('#agenda-grid .tg-col'));
  let col = cols.find((c) => { const r = c.getBoundingClientRect(); return x >= r.left && x < r.right; });
  if (!col) col = x < cols[0].getBoundingClientRect().left ? cols[0] : cols[cols.length - 1];
  const r = col.getBoundingClientRect();
  return {col, iso: col.dataset.iso, hours: Math.max(0, (y - r.top) / HOUR_PX)};
}

const quarter = (h) => Math.round(h * 4) / 4;

function eventByKey(key) { return gridEvents().find((e) => 'e' + occurrenceKey(e) === key); }

function gridPointerDown(ev) {
  if (ev.button !== 0 || agendaView === 'mes') return;
  const card = ev.target.closest('.tg-event'), col = ev.target.closest('.tg-col');
  if (!col) return;
  const at = pointAt(ev.clientX, ev.clientY);
  if (card) {
    const e = eventByKey(card.dataset.key);
    if (!e || !e.writable || !e.eid) return;
    gridDrag = {kind: ev.target.closest('.tg-resize') ? 'size' : 'move', e, card, from: at, x: ev.clientX, y: ev.clientY,
      started: false, top: card.style.top, height: card.style.height, parent: card.parentNode, next: card.nextSibling};
  } else if (!ev.target.closest('.tg-slot')) {
    gridDrag = {kind: 'new', from: at, x: ev.clientX, y: ev.clientY, started: false};
  } else return;
  try { ev.currentTarget.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer no longer down */ }
  ev.preventDefault();
}

// What a drag would make now: a slot, or the event's new start and length.
function dragResult(d, at) {
  const real = agendaView === 'dia';
  if (d.kind === 'new') {
    const a = quarter(d.from.hours), b = quarter(at.hours);
    const top = d.started ? Math.min(a, b) : Math.floor(d.from.hours * 2) / 2;
    const len = d.started ? Math.max(0.25, Math.abs(b - a)) : 1;
    return {iso: d.from.iso, top, len, real};
  }
  const days = d.kind === 'move' ? dayIndex(d.from.iso, at.iso) : 0;
  const hours = at.hours - d.from.hours;
  return d.kind === 'move' ? movedEvent(d.e, days, hours) : movedEvent(d.e, 0, 0, quarter(hours));
}

function gridPointerMove(ev) {
  const d = gridDrag;
  if (!d) return;
  if (!d.started && Math.abs(ev.clientX - d.x) + Math.abs(ev.clientY - d.y) < 5) return;
  d.started = true;
  const at = pointAt(ev.clientX, ev.clientY), r = dragResult(d, at);
  if (d.kind === 'new') {
    gridSlot = {iso: r.iso, top: r.top, len: r.len};
    let slot = document.querySelector('#agenda-grid .tg-slot');
    if (!slot || slot.parentNode !== d.from.col) { if (slot) slot.remove(); slot = slotButton(); d.from.col.append(slot); }
    placeSlot(slot);
    slot.classList.add('dragging');
    say('Nuevo evento: ' + slotText(gridSlot));
    return;
  }
  // Only the card held moves: into the column under the pointer, at the new time.
  d.card.classList.add('dragging');
  if (d.kind === 'move') {
    const dy = quarter(at.hours - d.from.hours);
    if (at.col !== d.card.parentNode) at.col.append(d.card);
    d.card.style.top = parseFloat(d.top) + dy * HOUR_PX + 'px';
  } else {
    d.card.style.height = Math.max(0.25 * HOUR_PX - 2, parseFloat(d.height) + quarter(at.hours - d.from.hours) * HOUR_PX) + 'px';
  }
  say(`${d.e.title || 'Sin título'}: ${longDay(r.date)}, ${r.time}, ${durText(r.dur)} h. Suelta para guardar, Escape para cancelar.`);
}

function gridPointerUp(ev) {
  const d = gridDrag;
  if (!d) return;
  gridDrag = null;
  const at = pointAt(ev.clientX, ev.clientY);
  if (d.kind === 'new') {
    const r = dragResult(d, at);
    gridSlot = {iso: r.iso, top: r.top, len: r.len};
    const {date, time} = timeAt(r.iso, r.top, r.real);
    openEventFormAt(date, time, r.len);
    return;
  }
  if (!d.started) { showEvent(d.e); return; }  // a click: its card
  commitMove(d.e, dragResult(d, at));
}

// Escape while dragging puts everything back where it was.
function cancelDrag() {
  const d = gridDrag;
  gridDrag = null;
  if (d.card) {
    d.card.classList.remove('dragging');
    d.parent.insertBefore(d.card, d.next);
    d.card.style.top = d.top;
    d.card.style.height = d.height;
  }
  const slot = document.querySelector('#agenda-grid .tg-slot.dragging');
  if (slot) slot.classList.remove('dragging');
  say('Cancelado.');
}

function openEventFormAt(date, time, hours) {
  openEventForm();
  const f = $('event-form');
  f.date.value = typedDate(date);
  f.time.value = time;
  f.dur.value = durText(hours);
}

// A move or a new length through eventEdit; a repeating event asks first which to change.
function commitMove(e, to) {
  if (to.date === e.date && to.time === e.time && to.dur === (typeof e.hours === 'number' ? e.hours : e.dur)) { render(); return; }
  const send = (scope) => {
    const ref = newId();
    gridMoves.set(occurrenceKey(e), {date: to.date, time: to.time, dur: to.dur});
    post({op: 'eventEdit', title: e.title, date: to.date, time: to.time, dur: to.dur, place: e.place || '',
      eid: e.eid, calId: e.calId, rid: e.rid || '', scope, ref});
    gridMoves.get(occurrenceKey(e)).ref = ref;
    say(`${e.title || 'Sin título'}: ${longDay(to.date)}, ${to.time}. Guardando…`);
    render();
  };
  const original = allEvents().find((x) => sameEvent(x, e)) || e;
  if (!original.rid) { send('este'); return; }
  showEvent(original);
  askScope(`«${original.title}» se repite. ¿Qué quieres mover?`, 'Solo este', send, () => render());
}

// Keys on the grid: arrows move the selected slot or event, Shift changes the length, Enter
// opens or saves, Escape cancels, N new, T today.
let keyMove = null;  // {key, days, hours, longer}: an event being moved with the keyboard

function gridKeyDown(ev) {
  if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (ev.key === 'Escape') {
    if (gridDrag) { cancelDrag(); ev.preventDefault(); return; }
    if (keyMove) { keyMove = null; say('Cancelado.'); render(); ev.preventDefault(); }
    return;
  }
  const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  if (key === 't') { agendaDay = today(); gridSlot = null; gridMonthDay = null; render(); focusGrid(); ev.preventDefault(); return; }
  if (agendaView === 'mes') { monthKey(ev, key); return; }
  const target = ev.target.closest('[data-key]');
  if (key === 'n') {
    const {date, time} = timeAt(gridSlot.iso, gridSlot.top, agendaView === 'dia');
    openEventFormAt(date, time, gridSlot.len);
    ev.preventDefault();
    return;
  }
  if (!target) return;
  const arrows = {ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0]};
  if (target.dataset.key === 'slot') {
    if (arrows[key]) {
      const [dd, dh] = arrows[key];
      if (ev.shiftKey) gridSlot.len = Math.max(0.5, gridSlot.len + dh * 0.5);
      else {
        const span = agendaView === 'dia' ? dayHours(gridSlot.iso) : 24;
        gridSlot.top = Math.max(0, Math.min(span - gridSlot.len, gridSlot.top + dh * 0.5));
        if (dd) {
          gridSlot.iso = addDays(gridSlot.iso, dd);
          const {first, count} = gridDays();
          const i = dayIndex(first, gridSlot.iso);
          if (i < 0 || i >= count) { agendaDay = gridSlot.iso; const slot = gridSlot; render(); gridSlot = slot; }
        }
      }
      const b = document.querySelector('#agenda-grid .tg-slot');
      const col = document.querySelector(`#agenda-grid .tg-col[data-iso="${gridSlot.iso}"]`);
      if (b && col && b.parentNode !== col) col.append(b);
      if (b) { placeSlot(b); b.focus(); say(slotText(gridSlot)); }
      ev.preventDefault();
    } else if (key === 'Enter') {
      const {date, time} = timeAt(gridSlot.iso, gridSlot.top, agendaView === 'dia');
      openEventFormAt(date, time, gridSlot.len);
      ev.preventDefault();
    }
    return;
  }
  const e = eventByKey(target.dataset.key);
  if (!e) return;
  if (arrows[key] && e.writable && e.eid && e.time) {
    if (!keyMove || keyMove.key !== target.dataset.key) keyMove = {key: target.dataset.key, days: 0, hours: 0, longer: 0};
    const [dd, dh] = arrows[key];
    if (ev.shiftKey) keyMove.longer = Math.max(0.25 - (e.hours || e.dur || 1), keyMove.longer + dh * 0.25);
    else { keyMove.days += dd; keyMove.hours += dh * 0.25; }
    const r = movedEvent(e, keyMove.days, keyMove.hours, keyMove.longer);
    // Only this card moves, until Enter saves it.
    const top = parseFloat(target.dataset.top ?? (target.dataset.top = target.style.top));
    const height = parseFloat(target.dataset.height ?? (target.dataset.height = target.style.height));
    target.style.top = top + keyMove.hours * HOUR_PX + 'px';
    target.style.height = Math.max(0.25 * HOUR_PX - 2, height + keyMove.longer * HOUR_PX) + 'px';
    const col = document.querySelector(`#agenda-grid .tg-col[data-iso="${addDays(target.dataset.iso, keyMove.days)}"]`);
    if (col && target.parentNode !== col) { col.append(target); target.focus(); }
    target.classList.add('dragging');
    say(`${e.title || 'Sin título'}: ${longDay(r.date)}, ${r.time}, ${durText(r.dur)} h. Intro para guardar, Escape para cancelar.`);
    ev.preventDefault();
  } else if (key === 'Enter') {
    ev.preventDefault();
    if (keyMove && keyMove.key === target.dataset.key) {
      const r = movedEvent(e, keyMove.days, keyMove.hours, keyMove.longer);
      keyMove = null;
      commitMove(e, r);
    } else showEvent(e);
  }
}

function monthKey(ev, key) {
  const steps = {ArrowUp: -7, ArrowDown: 7, ArrowLeft: -1, ArrowRight: 1};
  if (steps[key]) {
    gridMonthDay = addDays(gridMonthDay || agendaDay, steps[key]);
    if (gridMonthDay.slice(0, 7) !== agendaDay.slice(0, 7)) agendaDay = gridMonthDay;
    render();
    focusGrid();
    ev.preventDefault();
  } else if (key === 'n') {
    openEventFormAt(gridMonthDay || agendaDay, '', 1);
    ev.preventDefault();
  }
}

function focusGrid() {
  const b = document.querySelector(agendaView === 'mes' ? '#agenda-grid .m-day[tabindex="0"]' : '#agenda-grid .tg-slot');
  if (b) b.focus();
}

// A click on a day of the month opens it in the day view.
function gridClick(ev) {
  const day = ev.target.closest('.m-day');
  if (day) { agendaDay = day.dataset.iso; agendaView = 'dia'; gridSlot = null; render(); return; }
  // Enter on a card is handled with the keys; a click without a drag is the pointer's.
  const slot = ev.target.closest('.tg-slot');
  if (slot && ev.detail === 0) return;  // Enter or Space: gridKeyDown
  if (slot) { const {date, time} = timeAt(gridSlot.iso, gridSlot.top, agendaView === 'dia'); openEventFormAt(date, time, gridSlot.len); }
}

function wireGrid() {
  const box = $('agenda-grid');
  box.addEventListener('pointerdown', gridPointerDown);
  box.addEventListener('pointermove', gridPointerMove);
  box.addEventListener('pointerup', gridPointerUp);
  box.addEventListener('pointercancel', () => { if (gridDrag) cancelDrag(); });
  box.addEventListener('keydown', gridKeyDown);
  box.addEventListener('click', gridClick);
  // Escape anywhere ends a drag.
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape' && gridDrag) { cancelDrag(); ev.preventDefault(); } });
}

// A new agenda shows where the moves went; a failed one puts its event back.
onHost('events', () => { gridMoves = new Map(); keyMove = null; });
onHost('error', (text, m) => {
  if (typeof m.ref !== 'string') return;
  for (const [k, v] of gridMoves) if (v.ref === m.ref) { gridMoves.delete(k); render(); }
});
