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
