'use strict';
// The share's pages: the PIN form, and the upload page (pick or drop files,
// one progress bar each). Every name is set as text, never as HTML.

function pinForm(form) {
  const message = document.getElementById('pin-message');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const answer = await fetch('pin', { method: 'POST', body: document.getElementById('pin-value').value, credentials: 'same-origin' });
    if (answer.ok) {
      location.reload();
      return;
    }
    message.textContent = await answer.text();
  });
}

function formatSize(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

function uploadItem(file) {
  const item = document.createElement('li');
  const name = document.createElement('div');
  name.textContent = `${file.name} (${formatSize(file.size)})`;
  const bar = document.createElement('progress');
  bar.max = Math.max(file.size, 1);
  bar.value = 0;
  const state = document.createElement('div');
  state.className = 'size';
  state.textContent = 'waiting';
  item.append(name, bar, state);
  document.getElementById('uploads').append(item);
  return { item, bar, state };
}

function finish(view, ok, text) {
  view.state.textContent = text;
  view.state.className = ok ? 'done' : 'error';
  view.item.dataset.result = ok ? 'done' : 'refused';
}

function send(file, view) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('PUT', `upload?name=${encodeURIComponent(file.name)}`);
    request.upload.addEventListener('progress', (event) => {
      view.bar.value = event.loaded;
      view.state.textContent = `${Math.floor((100 * event.loaded) / Math.max(file.size, 1))}%`;
    });
    request.addEventListener('load', () => {
      if (request.status === 200) {
        view.bar.value = view.bar.max;
        finish(view, true, `saved as ${JSON.parse(request.responseText).name}`);
      } else {
        finish(view, false, request.responseText.trim() || `refused (${request.status})`);
      }
      resolve();
    });
    request.addEventListener('error', () => {
      finish(view, false, 'the upload broke off (the share may have ended)');
      resolve();
    });
    request.send(file);
  });
}

// One file at a time: the first ones arrive whole soonest.
let queue = Promise.resolve();

function uploadAll(files, maxSize) {
  for (const file of files) {
    const view = uploadItem(file);
    if (file.size > maxSize) {
      finish(view, false, `'${file.name}' (${formatSize(file.size)}) is larger than this inbox takes (${formatSize(maxSize)})`);
      continue;
    }
    queue = queue.then(() => send(file, view));
  }
}

function uploadForm(form) {
  const maxSize = Number(form.dataset.maxSize);
  const pick = document.getElementById('pick');
  pick.addEventListener('change', () => {
    uploadAll([...pick.files], maxSize);
    pick.value = '';
  });
  form.addEventListener('submit', (event) => event.preventDefault());
  for (const name of ['dragenter', 'dragover']) {
    form.addEventListener(name, (event) => {
      event.preventDefault();
      form.classList.add('over');
    });
  }
  form.addEventListener('dragleave', () => form.classList.remove('over'));
  form.addEventListener('drop', (event) => {
    event.preventDefault();
    form.classList.remove('over');
    uploadAll([...event.dataTransfer.files], maxSize);
  });
}

const pin = document.getElementById('pin');
if (pin) {
  pinForm(pin);
}
const upload = document.getElementById('upload');
if (upload) {
  uploadForm(upload);
}
