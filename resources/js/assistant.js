'use strict';
// Asistente: questions about the agenda to a local model.

// ---- Assistant: the page writes the prompt with the agenda it wants the model to use ----

let aiNext = 1;
const aiShown = new Map();  // rid → the answer's element

function agendaForPrompt() {
  const events = agenda.events.filter((e) => e.date >= today()).slice(0, 60)
    .map((e) => `- ${e.date} ${e.time || 'todo el día'}: ${e.title || 'Sin título'}${e.place ? ' (' + e.place + ')' : ''}`);
  const reminders = agenda.reminders.slice(0, 40).map((r) => `- ${r.title || 'Sin título'}${r.date ? ' (para el ' + r.date + ')' : ''}`);
  const open = tasks().filter((t) => !t.hecha).slice(0, 40).map((t) => `- ${t.texto}`);
  return `Hoy es ${today()}.\nEventos próximos:\n${events.join('\n') || '- ninguno'}\n` +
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
