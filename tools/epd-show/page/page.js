// The page without reloading: the status every few seconds, the upload by
// picker or drop with a preview of the dithered picture, and the answers of
// "Show now" and "Show white" in place. Without script the forms post and
// the page comes back.
'use strict';

const $ = (id) => document.getElementById(id);
let shownCount = null;
let previewUrl = null;
let timer = null;

function say(text, failed) {
  const p = $('said');
  p.textContent = text;
  p.classList.toggle('error', Boolean(failed));
  p.hidden = !text;
}

function row(cells, failed) {
  const tr = document.createElement('tr');
  if (failed) tr.className = 'failed';
  for (const cell of cells) {
    const td = document.createElement('td');
    for (const [i, line] of cell.entries()) {
      if (i) td.append(document.createElement('br'));
      td.append(line);
    }
    tr.append(td);
  }
  return tr;
}

function localTime(iso) {
  const d = new Date(iso);
  return isNaN(d) ? iso : d.toLocaleString();
}

function render(s) {
  $('shown').textContent = s.shown ? `Shows ${s.shown}, since ${s.care.last_refresh}.` : 'Nothing shown yet.';
  $('refreshing').textContent = s.refreshing ? `On its way to the glass now: ${s.refreshing}.` : '';
  $('waiting').textContent = s.waiting
    ? `Next: ${s.waiting.from}, ${s.waiting.due}${s.waiting.why ? ': ' + s.waiting.why : ''}.`
    : s.planned ? `Nothing waits; next: ${s.planned.what}, ${s.planned.due}.` : 'Nothing waits.';
  $('care-last').textContent = s.care.last_refresh;
  $('care-daily').textContent = s.care.next_daily_refresh;
  $('care-partials').textContent = String(s.care.partials_since_full);
  const rows = $('refreshes');
  rows.replaceChildren(...s.refreshes.slice().reverse().map((r) =>
    row([[localTime(r.time), r.ago], [r.kind], r.error ? [r.what, 'failed: ' + r.error] : [r.what]], r.error)));
  if (!s.refreshes.length) rows.append(row([['None yet.']]));
  const errors = $('errors');
  errors.replaceChildren(...s.errors.slice().reverse().map((e) => {
    const li = document.createElement('li');
    li.textContent = `${localTime(e.time)} ${e.text}`;
    return li;
  }));
  if (!s.errors.length) errors.append(Object.assign(document.createElement('li'), {textContent: 'None.'}));
  const planned = $('schedule');
  planned.replaceChildren(...s.schedule.map((p) =>
    Object.assign(document.createElement('li'), {textContent: `${localTime(p.time)} ${p.source}, ${p.rule}`})));
  $('no-schedule').textContent = s.schedule.length ? '' : 'No playlists.';
  if (shownCount !== null && shownCount !== s.refresh_count) {
    $('screen').src = '/api/screen.png?n=' + s.refresh_count;
    say('');  // what was said of a picture is past once the screen changed
  }
  shownCount = s.refresh_count;
  document.body.dataset.refreshes = String(s.refresh_count);
}

async function update() {
  clearTimeout(timer);
  try {
    const answer = await fetch('/api/status', {cache: 'no-store'});
    render(await answer.json());
  } catch (e) {
    say('The service does not answer: ' + e.message, true);
  }
  // Every 5 s while the page is in view, once a minute behind other tabs.
  timer = setTimeout(update, document.hidden ? 60000 : 5000);
}

async function post(path, body) {
  const answer = await fetch(path, {method: 'POST', body});
  const reply = await answer.json().catch(() => ({message: answer.statusText}));
  say(reply.message || '', !answer.ok);
  update();
  return answer.ok;
}

async function preview() {
  const form = $('send');
  if (!$('picture').files.length) return;
  $('preview-caption').textContent = 'Dithering…';
  $('preview').hidden = false;
  const answer = await fetch('/api/preview', {method: 'POST', body: new FormData(form)});
  if (!answer.ok) {
    const reply = await answer.json().catch(() => ({message: answer.statusText}));
    $('preview-caption').textContent = 'No preview: ' + reply.message;
    return;
  }
  if (previewUrl) URL.revokeObjectURL(previewUrl);
  previewUrl = URL.createObjectURL(await answer.blob());
  $('preview-image').src = previewUrl;
  $('preview-caption').textContent = 'How the panel will show it';
  document.body.dataset.preview = 'ready';
}

function start() {
  const form = $('send');
  const drop = $('drop');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    post('/api/show', new FormData(form));
  });
  $('clear').addEventListener('submit', (e) => {
    e.preventDefault();
    post('/api/clear', null);
  });
  $('picture').addEventListener('change', preview);
  for (const select of form.querySelectorAll('select')) select.addEventListener('change', preview);
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (!e.dataTransfer.files.length) return;
    $('picture').files = e.dataTransfer.files;
    preview();
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) update();
  });
  update();
}

start();
