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
    `Recordatorios:\n${reminders.join('\n') || '- ninguno'}\nTareas pendientes:\n${open.join('\n') || '- ninguna'}`;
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
