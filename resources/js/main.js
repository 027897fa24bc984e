'use strict';
// The start of both pages: each section wires its own controls, then the first drawing and the
// first requests to the host.

wireDrops();
if (isMini) {
  wireMini();
} else {
  wireNavigation();
  wireAgenda(); wireAgendaFind(); wireContacts(); wirePlaces();
  wireTasks(); wireNotes(); wireFiles(); wireInspiration();
  wireCaptureKey(); wireMail(); wireAssistant(); wireSettings();
}
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyTheme);
applyTheme();
render();
ready = true;
post({op: 'ready'});
post({op: 'sync'});
if (!isMini) {
  sendBoards();
  post({op: 'filesList'});
  post({op: 'obsRead'});  // the connected vault, also after a restart
  post({op: 'captureKey'});  // how the capture key reaches Velumo here
  post({op: 'a11y'});
  post({op: 'contacts'});
  post({op: 'settings'});  // the calendar for new events, and the form of Ajustes
  // Without a calendar service the agenda never comes: the tasks' notices are scheduled anyway.
  setTimeout(() => { agendaSynced = true; scheduleNotices(); }, 5000);
}
