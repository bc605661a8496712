'use strict';
// The pages a browser on the network sees: made here as HTML, every name
// escaped, no inline script or style (the page policy allows only this
// server's own files, which are fixed and read once).

const fs = require('node:fs');
const path = require('node:path');
const { formatSize } = require('../format.js');

const PUBLIC = path.join(__dirname, 'public');
const ASSETS = {
  'share.css': ['share.css', 'text/css; charset=utf-8'],
  'share.js': ['share.js', 'text/javascript; charset=utf-8'],
};

function loadAssets() {
  return new Map(Object.entries(ASSETS).map(([name, [file, type]]) => [name, { body: fs.readFileSync(path.join(PUBLIC, file)), type }]));
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (character) => `&#${character.charCodeAt(0)};`);
}

function layout(title, body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<link rel="stylesheet" href="share.css">
<script src="share.js" defer></script>
</head><body><main>
${body}
</main></body></html>
`;
}

function fileItem(file) {
  return `<li><a href="file/${file.id}" download>${escapeHtml(file.relative)}</a> <span class="size">${formatSize(file.size)}</span></li>`;
}

function sharePage({ set, machine, once }) {
  const zips = set.folders.map((folder, index) => `<li><a href="zip/${index}" download>${escapeHtml(folder)}.zip</a> ` +
    `<span class="size">the folder as one file</span></li>`);
  if (set.files.length > 1) {
    zips.push('<li><a href="zip/all" download>parvel-share.zip</a> <span class="size">everything as one file</span></li>');
  }
  return layout('Files shared with you', `<h1>Files from ${escapeHtml(machine)}</h1>
<p>${set.files.length} ${set.files.length === 1 ? 'file' : 'files'}, ${formatSize(set.totalSize)}${once ? '. Each can be downloaded once.' : ''}</p>
<ul class="files">${set.files.map(fileItem).join('\n')}</ul>
${zips.length > 0 ? `<h2>All at once</h2><ul class="files">${zips.join('\n')}</ul>` : ''}`);
}

function inboxPage({ machine, maxSize }) {
  return layout('Send files', `<h1>Send files to ${escapeHtml(machine)}</h1>
<form id="upload" class="drop" data-max-size="${maxSize}">
<p>Drop files here, or</p>
<input type="file" id="pick" multiple>
<p class="size">up to ${formatSize(maxSize)} a file</p>
</form>
<ul id="uploads" class="files"></ul>`);
}

function pinPage({ message = '' } = {}) {
  return layout('PIN needed', `<h1>This share asks for a PIN</h1>
<p>Ask the person who shared it.</p>
<form id="pin"><input id="pin-value" name="pin" inputmode="numeric" autocomplete="off" autofocus>
<button type="submit">Open</button></form>
<p id="pin-message" class="error">${escapeHtml(message)}</p>`);
}

module.exports = { loadAssets, sharePage, inboxPage, pinPage, escapeHtml };
