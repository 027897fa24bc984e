'use strict';
// Asistente: questions about the agenda to a local model.

// ---- Assistant: the page writes the prompt with the agenda it wants the model to use ----

let aiNext = 1;
const aiShown = new Map();  // rid → the answer's element

const weekdayOf = (iso) => new Date(iso + 'T00:00:00').toLocaleDateString('es-ES', {weekday: 'long'});
const dayForPrompt = (iso) => `${weekdayOf(iso)} ${iso}`;

// One event for the model: its start and end; one that spans days, as the span.
function eventForPrompt(e) {
  const start = eventStart(e), end = eventEnd(e);
  const lastDay = today(new Date(Math.max(end.getTime() - 1, start.getTime())));
  let when;
  if (!e.time) {
    when = lastDay > e.date ? `del ${dayForPrompt(e.date)} al ${dayForPrompt(lastDay)}, todo el día` : `${dayForPrompt(e.date)}, todo el día`;
  } else if (lastDay === e.date) {
    when = +end === +start ? `${dayForPrompt(e.date)} a las ${clock(start)}` : `${dayForPrompt(e.date)} de ${clock(start)} a ${clock(end)}`;
  } else {
    when = `del ${dayForPrompt(e.date)} a las ${clock(start)} al ${dayForPrompt(today(end))} a las ${clock(end)}`;
  }
  return `- ${when}: ${e.title || 'Sin título'}${e.place ? ' (' + e.place + ')' : ''}`;
}

// The events from today on (those begun earlier and still going included), by start.
function agendaForPrompt() {
  const from = new Date(today() + 'T00:00:00');
  const events = agenda.events.filter((e) => eventEnd(e) > from || (+eventEnd(e) === +eventStart(e) && eventStart(e) >= from))
    .sort((a, b) => eventStart(a) - eventStart(b) || eventEnd(a) - eventEnd(b)).slice(0, 60).map(eventForPrompt);
  const due = (date, time) => date ? ` (para el ${dayForPrompt(date)}${time ? ' a las ' + time : ''})` : '';
  const reminders = agenda.reminders.slice(0, 40).map((r) => `- ${r.title || 'Sin título'}${due(r.date, r.time)}`);
  const open = tasks().filter((t) => !t.hecha).slice(0, 40).map((t) => `- ${t.texto}${due(t.vence, t.hora)}`);
  return `Hoy es ${dayForPrompt(today())}, son las ${clock(new Date())}.\nEventos próximos:\n${events.join('\n') || '- ninguno'}\n` +
    `${weekForPrompt()}\n` +
    `Recordatorios:\n${reminders.join('\n') || '- ninguno'}\nTareas pendientes:\n${open.join('\n') || '- ninguna'}`;
}

// ---- The week's time: busy and free, so the model can say when there is room ----

// The working day within which free time is offered.
const workingHours = {from: '09:00', to: '18:00'};
// Gaps shorter than this are not worth offering.
const kShortestFree = 15 * 60000;

// Spans [from, to] in milliseconds, sorted and with the overlapping or touching ones merged.
function mergeSpans(spans) {
  const out = [];
  for (const [a, b] of [...spans].sort((x, y) => x[0] - y[0] || x[1] - y[1])) {
    if (out.length && a <= out[out.length - 1][1]) out[out.length - 1][1] = Math.max(out[out.length - 1][1], b);
    else out.push([a, b]);
  }
  return out;
}

// The time the timed events take on the day `iso` (00:00 to the next 00:00, whatever its length
// on a day the clocks change), merged. All-day events (holidays, birthdays, a trip marked for the
// whole day) leave the hours free: the day's line names them instead.
function busySpans(events, iso) {
  const from = new Date(iso + 'T00:00:00').getTime(), to = new Date(addDays(iso, 1) + 'T00:00:00').getTime();
  const spans = [];
  for (const e of events) {
    if (!e.time) continue;
    const a = Math.max(eventStart(e).getTime(), from), b = Math.min(eventEnd(e).getTime(), to);
    if (b > a) spans.push([a, b]);
  }
  return mergeSpans(spans);
}

// The free time of the day `iso` within working hours, from `now` on, given its busy spans.
function freeSpans(busy, iso, now = Date.now()) {
  let at = Math.max(new Date(`${iso}T${workingHours.from}:00`).getTime(), now);
  const end = new Date(`${iso}T${workingHours.to}:00`).getTime();
  const free = [];
  for (const [a, b] of busy) {
    if (a > at) free.push([at, Math.min(a, end)]);
    at = Math.max(at, b);
    if (at >= end) break;
  }
  if (at < end) free.push([at, end]);
  return free.filter(([a, b]) => b - a >= kShortestFree);
}

// "de 09:00 a 10:30, de 12:00 a 18:00"; a span that ends at the next midnight ends "a las 24:00".
function spansText(spans, iso) {
  const midnight = new Date(addDays(iso, 1) + 'T00:00:00').getTime();
  const time = (t) => t === midnight ? '24:00' : clock(new Date(t));
  return spans.map(([a, b]) => `de ${time(a)} a ${time(b)}`).join(', ');
}

// Seven days from today, a line each: what is busy, what is free within working hours, and the
// all-day events.
function weekForPrompt(events = agenda.events, now = new Date()) {
  const lines = [];
  for (let i = 0, iso = today(now); i < 7; i++, iso = addDays(iso, 1)) {
    const busy = busySpans(events, iso), free = freeSpans(busy, iso, now.getTime());
    const allDay = events.filter((e) => !e.time && e.date <= iso && today(new Date(eventEnd(e).getTime() - 1)) >= iso)
      .map((e) => e.title || 'Sin título');
    let line = `- ${dayForPrompt(iso)}: ocupado ${busy.length ? spansText(busy, iso) : 'nada'}; libre ${free.length ? spansText(free, iso) : 'nada'}`;
    if (allDay.length) line += `; todo el día: ${allDay.join(', ')}`;
    lines.push(line);
  }
  return `Horario de trabajo: de ${workingHours.from} a ${workingHours.to}. Tiempo ocupado y libre de los próximos siete días ` +
    `(el libre, dentro del horario de trabajo y a partir de ahora):\n${lines.join('\n')}`;
}

function askAssistant(question) {
  question = question.trim();
  if (!question) return;
  const rid = aiNext++;
  const answer = el('p', {className: 'answer', textContent: 'Pensando…'});
  $('ai-answers').prepend(el('div', {className: 'card'}, el('strong', {textContent: question}), answer));
  aiShown.set(rid, answer);
  post({op: 'ai', rid, prompt: `${agendaForPrompt()}\n\nPregunta: ${question}`});
}

// ---- What the host sends ----

// Whether a model answers here, and why not.
onHost('ai', (ai) => {
  if (!ai || typeof ai !== 'object') return;
  $('ai-why').hidden = !!ai.ok;
  $('ai-why').textContent = ai.why || '';
  $('ai-ask').disabled = !ai.ok;
});

// An answer as it grows (aiPart), whole (answer), or what went wrong (aiError).
onHost('rid', (rid, m) => {
  if (typeof rid !== 'number' || !aiShown.has(rid)) return;
  const answer = aiShown.get(rid);
  if (typeof m.aiPart === 'string') answer.textContent = m.aiPart;
  if (typeof m.answer === 'string') { answer.textContent = m.answer; aiShown.delete(rid); }
  if (typeof m.aiError === 'string') { answer.textContent = m.aiError; answer.classList.add('error'); aiShown.delete(rid); }
});

onShown('asistente', () => post({op: 'aiStatus'}));

function wireAssistant() {
  $('ai-form').addEventListener('submit', (e) => { e.preventDefault(); askAssistant($('ai-question').value); $('ai-question').value = ''; });
  $('ai-question').addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); $('ai-form').requestSubmit(); } });
}
