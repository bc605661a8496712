'use strict';
// The page: draws what the server's event stream says and sends what the
// person does as requests. Everything that came from a peer (names, texts,
// file names) is set as text, never parsed as HTML. Each peer, entry and
// offer has one element that is updated in place, so a busy conversation
// costs one small change per event.

// The words (marks, states, labels) come from the server's view model: the
// page only lays them out.

(() => {
  const ACTIONS = [['accept', 'Accept'], ['decline', 'Decline'], ['cancel', 'Cancel'], ['resume', 'Resume']];
  const REPORT_DELAY_MS = 150;
  const ENTRIES_KEPT = 1000;

  const $ = (id) => document.getElementById(id);
  const state = {
    self: null,
    peers: new Map(), // ip → { peer, node }
    offers: new Map(), // id → offer
    cards: new Map(), // offer id → Set of card elements
    current: null,
    entries: new Map(), // guid → { entry, node } of the open conversation
    lastDay: null,
    toReport: new Set(),
    inView: new Set(),
    reportTimer: null,
    arriving: new Map(), // guid → entry, not drawn yet
    arrivalTimer: null,
    stopped: false,
  };

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined && text !== null) {
      node.textContent = String(text);
    }
    return node;
  }

  // What the identity buttons of a notice do, for the peer it names.
  const NOTICE_ACTIONS = {
    verify: ['Compare codes', (ip) => api('POST', '/api/verify', { ip, confirm: false })],
    confirm: ['The codes match', (ip) => api('POST', '/api/verify', { ip, confirm: true })],
    forget: ['Accept the new key', (ip) => api('POST', '/api/forget', { ip })],
  };

  // One line of news at the bottom; a notice about a peer's identity comes
  // with the buttons that answer it.
  function notice(text, level = 'info', { ip = null, actions = [] } = {}) {
    const box = $('notice');
    box.replaceChildren(el('span', 'notice-text', text));
    box.dataset.level = level;
    for (const name of actions.filter((each) => Object.hasOwn(NOTICE_ACTIONS, each))) {
      const [label, run] = NOTICE_ACTIONS[name];
      const button = el('button', `notice-action ${name}`, label);
      button.type = 'button';
      button.addEventListener('click', () => act(() => run(ip)));
      box.append(button);
    }
  }

  async function api(method, url, body) {
    const options = { method, headers: {} };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    const response = await fetch(url, options);
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/json') ? await response.json() : { error: await response.text() };
    if (!response.ok) {
      throw new Error((value && value.error) || `${response.status}`);
    }
    return value;
  }

  // Runs a request for a person's action; a refusal is shown, not thrown.
  async function act(work) {
    try {
      return await work();
    } catch (error) {
      notice(error.message, 'error');
      return null;
    }
  }

  // --- this machine ------------------------------------------------------------

  function drawSelf() {
    const self = state.self;
    if (!self) {
      return;
    }
    $('self-name').textContent = self.name;
    $('self-state').textContent = self.online ? 'online' : 'offline';
    $('self-state').dataset.online = String(self.online);
    $('self-addresses').textContent = self.nics.map((nic) => nic.ip).join(', ') || 'no network address';
    $('toggle-online').textContent = self.online ? 'Go offline' : 'Go online';
    document.title = titleText();
  }

  function titleText() {
    let unread = 0;
    for (const { peer } of state.peers.values()) {
      unread += peer.unread;
    }
    return `${unread > 0 ? `(${unread}) ` : ''}parvel · ${state.self ? state.self.name : ''}`;
  }

  // --- peers ---------------------------------------------------------------------

  function peerNode(ip) {
    let known = state.peers.get(ip);
    if (!known) {
      const node = el('li', 'peer');
      node.dataset.ip = ip;
      node.tabIndex = 0;
      node.append(el('span', 'dot'), el('span', 'name'), el('span', 'unread'), el('span', 'address dim'), el('span', 'os dim'));
      node.addEventListener('click', () => openChat(ip));
      node.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          openChat(ip);
        }
      });
      $('peers').append(node);
      known = { peer: { ip, name: ip, online: false, os: '', unread: 0 }, node };
      state.peers.set(ip, known);
      $('no-peers').hidden = true;
    }
    return known;
  }

  function drawPeer(peer) {
    const known = peerNode(peer.ip);
    known.peer = { ...known.peer, ...peer };
    const { node } = known;
    const shown = known.peer;
    node.dataset.online = String(shown.online);
    node.classList.toggle('current', shown.ip === state.current);
    node.querySelector('.dot').textContent = shown.online ? '●' : '○';
    node.querySelector('.dot').title = shown.online ? 'online' : 'offline';
    node.querySelector('.name').textContent = shown.name || shown.ip;
    // How conversations with it are protected, beside the address: "encrypted, verified", "not encrypted", ...; and,
    // when another device goes by the same name, which of the two this one is.
    node.querySelector('.address').textContent = [shown.ip, shown.security, shown.note].filter(Boolean).join(' · ');
    node.querySelector('.os').textContent = shown.system || '';
    const unread = node.querySelector('.unread');
    unread.textContent = shown.unread > 0 ? String(shown.unread) : '';
    unread.hidden = shown.unread === 0;
    if (shown.ip === state.current) {
      drawChatHead();
    }
    document.title = titleText();
  }

  // --- the conversation ----------------------------------------------------------

  function drawChatHead() {
    const known = state.current ? state.peers.get(state.current) : null;
    const title = $('chat-title');
    if (!state.current) {
      title.textContent = 'Pick a peer to start a conversation.';
    } else {
      const peer = known ? known.peer : { name: state.current, online: false };
      title.textContent = `${peer.name || state.current} (${state.current}) · ${peer.online ? 'online' : 'offline'}`;
    }
    // A key to compare, or one that changed and waits to be accepted.
    const peer = known ? known.peer : null;
    $('verify').hidden = !(peer && peer.encrypted && !peer.verified && !peer.identityChanged);
    $('forget').hidden = !(peer && peer.identityChanged);
    // Only a verified, encrypted peer can be trusted; a trusted one can always be let go.
    $('trust-switch').hidden = !(peer && (peer.trusted || (peer.encrypted && peer.verified && !peer.identityChanged)));
    $('trust').checked = Boolean(peer && peer.trusted);
    $('trust-label').textContent = peer && peer.trusted ? `Trusted: offers up to ${peer.trustLimit} accepted without asking` : 'Trusted';
    let failed = false;
    for (const { entry } of state.entries.values()) {
      failed = failed || (entry.direction === 'out' && entry.status === 'FAILED');
    }
    for (const offer of state.offers.values()) {
      failed = failed || (offer.ip === state.current && offer.actions.retry);
    }
    $('retry').hidden = !failed;
  }

  async function openChat(ip) {
    state.current = ip;
    for (const [other, { node }] of state.peers) {
      node.classList.toggle('current', other === ip);
    }
    for (const id of ['text', 'send', 'pick', 'path', 'send-path']) {
      $(id).disabled = false;
    }
    $('pick-label').classList.remove('disabled');
    $('text').focus();
    await loadConversation(ip);
  }

  async function loadConversation(ip) {
    const answer = await act(() => api('GET', `/api/conversation?ip=${encodeURIComponent(ip)}`));
    if (!answer || state.current !== ip) {
      return;
    }
    observer.disconnect();
    state.arriving.clear();
    state.entries.clear();
    state.inView.clear();
    state.toReport.clear();
    state.lastDay = null;
    const list = $('entries');
    const fragment = document.createDocumentFragment();
    for (const entry of answer.entries) {
      fragment.append(...entryNodes(entry));
    }
    list.replaceChildren(fragment);
    // Cards of the conversation that was shown before are gone.
    for (const cards of state.cards.values()) {
      for (const card of cards) {
        if (!card.isConnected && !card.closest('#transfers')) {
          cards.delete(card);
        }
      }
    }
    for (const { entry, node } of state.entries.values()) {
      if (entry.report) {
        observer.observe(node);
      }
    }
    list.scrollTop = list.scrollHeight;
    drawChatHead();
  }

  function dayOf(timestamp) {
    return new Date(Number(timestamp)).toDateString();
  }

  function timeOf(timestamp) {
    const date = new Date(Number(timestamp));
    return Number.isNaN(date.getTime()) ? '--:--' : date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  }

  // The nodes for a new entry: a line for a new day, then the entry itself.
  function entryNodes(entry) {
    const nodes = [];
    const day = dayOf(entry.timestamp);
    if (day !== state.lastDay) {
      state.lastDay = day;
      nodes.push(el('div', 'day', new Date(Number(entry.timestamp)).toLocaleDateString([], {
        weekday: 'short', day: 'numeric', month: 'short', year: 'numeric',
      })));
    }
    const node = el('div', `entry ${entry.direction} ${entry.kind}`);
    node.dataset.guid = entry.guid;
    const meta = el('div', 'meta');
    meta.append(el('span', 'who', entry.direction === 'out' ? 'me' : entry.name), el('span', 'time', timeOf(entry.timestamp)));
    const text = el('div', 'text', entry.text);
    node.append(meta, text);
    if (entry.direction === 'out') {
      node.append(el('span', 'mark'));
    }
    if (entry.kind === 'file') {
      const offer = offerByGuid(entry.guid);
      const card = cardFor(offer ? offer.id : null, entry.guid);
      node.append(card);
    }
    state.entries.set(entry.guid, { entry, node });
    drawEntry(entry);
    nodes.push(node);
    return nodes;
  }

  // The page keeps as much of a conversation as parvel does.
  function trim(list) {
    while (state.entries.size > ENTRIES_KEPT) {
      const [guid, { node }] = state.entries.entries().next().value;
      state.entries.delete(guid);
      observer.unobserve(node);
      state.inView.delete(guid);
      while (list.firstChild && list.firstChild !== node) {
        list.firstChild.remove();
      }
      node.remove();
    }
  }

  function drawEntry(entry) {
    const known = state.entries.get(entry.guid);
    if (!known) {
      return;
    }
    known.entry = entry;
    const mark = known.node.querySelector('.mark');
    if (mark) {
      mark.textContent = entry.mark || '';
      known.node.dataset.status = entry.status || '';
    }
  }

  function entryChanged({ ip, entry, added }) {
    if (added && entry.direction === 'in' && (document.hidden || ip !== state.current)) {
      tell(ip, entry.kind === 'file' ? `offers ${entry.text}` : entry.text);
    }
    if (ip !== state.current) {
      return;
    }
    const known = state.entries.get(entry.guid);
    if (known) {
      drawEntry(entry);
      if (!entry.report) {
        observer.unobserve(known.node);
      }
      drawChatHead();
      return;
    }
    const waiting = state.arriving.get(entry.guid);
    state.arriving.set(entry.guid, waiting ? { ...waiting, ...entry } : entry);
    if (!state.arrivalTimer) {
      // New entries go in together, once per frame: the page lays the
      // conversation out once for all that came meanwhile.
      state.arrivalTimer = setTimeout(addArrived, 100);
      requestAnimationFrame(addArrived);
    }
  }

  function addArrived() {
    clearTimeout(state.arrivalTimer);
    state.arrivalTimer = null;
    if (state.arriving.size === 0) {
      return;
    }
    const entries = [...state.arriving.values()];
    state.arriving.clear();
    const list = $('entries');
    const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
    const fragment = document.createDocumentFragment();
    for (const entry of entries) {
      if (!state.entries.has(entry.guid)) {
        fragment.append(...entryNodes(entry));
      }
    }
    list.append(fragment);
    trim(list);
    for (const entry of entries) {
      const known = state.entries.get(entry.guid);
      if (known && known.entry.report) {
        observer.observe(known.node);
      }
    }
    if (atEnd || entries.some((entry) => entry.direction === 'out')) {
      scrollToEnd(list);
    }
    drawChatHead();
  }

  // Entries off the screen are laid out with an estimated height until they
  // are shown: scrolled to them, the conversation grows, so it is scrolled
  // again once they have their real height, until its end is in view.
  function scrollToEnd(list, frames = 4) {
    list.scrollTop = list.scrollHeight;
    if (frames > 0) {
      requestAnimationFrame(() => {
        if (list.scrollHeight - list.scrollTop - list.clientHeight > 1) {
          scrollToEnd(list, frames - 1);
        }
      });
    }
  }

  // The core learns which entries the person has had in front of them:
  // on the screen, in a tab that is not hidden.
  // An entry counts as seen when most of it is on the screen, or, for one
  // taller than the conversation, when it fills most of it.
  const observer = new IntersectionObserver((changes) => {
    for (const change of changes) {
      const guid = change.target.dataset.guid;
      const shown = change.intersectionRatio >= 0.6 ||
        (change.rootBounds !== null && change.intersectionRect.height >= change.rootBounds.height * 0.6);
      if (change.isIntersecting && shown) {
        state.inView.add(guid);
      } else {
        state.inView.delete(guid);
      }
    }
    reportSeen();
  }, { root: $('entries'), threshold: [0, 0.2, 0.4, 0.6, 0.8, 1] });

  function reportSeen() {
    if (document.hidden || !state.current) {
      return;
    }
    for (const guid of state.inView) {
      const known = state.entries.get(guid);
      if (known && known.entry.report) {
        state.toReport.add(guid);
      }
    }
    if (state.toReport.size > 0 && !state.reportTimer) {
      state.reportTimer = setTimeout(flushSeen, REPORT_DELAY_MS);
    }
  }

  async function flushSeen() {
    state.reportTimer = null;
    const ip = state.current;
    const guids = [...state.toReport];
    state.toReport.clear();
    if (!ip || guids.length === 0 || document.hidden) {
      return;
    }
    for (const guid of guids) {
      const known = state.entries.get(guid);
      if (known) {
        known.entry = { ...known.entry, report: false };
        observer.unobserve(known.node);
        state.inView.delete(guid);
      }
    }
    await act(() => api('POST', '/api/shown', { ip, guids }));
  }

  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) {
      reportSeen();
    }
  });

  // --- notifications ---------------------------------------------------------------

  function tell(ip, text) {
    if (!document.hidden || !('Notification' in window) || Notification.permission !== 'granted') {
      return;
    }
    const known = state.peers.get(ip);
    const note = new Notification(`parvel: ${known ? known.peer.name : ip}`, { body: String(text).slice(0, 200), tag: `parvel-${ip}` });
    note.addEventListener('click', () => {
      window.focus();
      openChat(ip);
      note.close();
    });
  }

  // --- offers ------------------------------------------------------------------------

  function offerByGuid(guid) {
    for (const offer of state.offers.values()) {
      if (offer.guid === guid) {
        return offer;
      }
    }
    return null;
  }

  // A card shows one offer; the same offer may have a card in the
  // conversation and one in the transfers list.
  function cardFor(id, guid) {
    const card = el('div', 'offer');
    card.dataset.guid = guid || '';
    const head = el('div', 'offer-head');
    head.append(el('span', 'way'), el('span', 'offer-name'), el('span', 'offer-size dim'), el('span', 'offer-state'));
    const bar = el('div', 'bar');
    bar.append(el('div', 'fill'));
    const numbers = el('div', 'figures');
    numbers.append(el('span', 'percent'), el('span', 'amount dim'), el('span', 'speed dim'), el('span', 'left dim'));
    const buttons = el('div', 'offer-actions');
    for (const [action, label] of ACTIONS) {
      const button = el('button', `action ${action}`, label);
      button.type = 'button';
      button.dataset.action = action;
      button.hidden = true;
      button.addEventListener('click', () => {
        const current = Number(card.dataset.offer);
        if (current) {
          act(() => api('POST', `/api/offers/${current}/${action}`));
        }
      });
      buttons.append(button);
    }
    card.append(head, bar, numbers, buttons, el('ul', 'files'), el('div', 'saved dim'));
    if (id) {
      attachCard(id, card);
    }
    return card;
  }

  function attachCard(id, card) {
    card.dataset.offer = String(id);
    if (!state.cards.has(id)) {
      state.cards.set(id, new Set());
    }
    state.cards.get(id).add(card);
    const offer = state.offers.get(id);
    if (offer) {
      drawCard(card, offer);
    }
  }

  function drawCard(card, offer) {
    const incoming = offer.direction === 'in';
    const peer = offer.peerName || offer.ip;
    card.dataset.state = offer.state;
    card.classList.toggle('incoming', incoming);
    card.querySelector('.way').textContent = incoming ? `↓ from ${peer}` : `↑ to ${peer}`;
    // A folder is named with its count; loose files are named by their count already.
    card.querySelector('.offer-name').textContent = offer.group && offer.name.endsWith('/') ? `${offer.name} (${offer.files.length} files)`
      : offer.name;
    card.querySelector('.offer-size').textContent = offer.figures.size;
    card.querySelector('.offer-state').textContent = offer.status.text;
    const percent = offer.figures.percent;
    card.querySelector('.fill').style.width = `${percent}%`;
    card.querySelector('.bar').hidden = ['offered', 'declined', 'queued'].includes(offer.state);
    const moving = offer.state === 'receiving' || offer.state === 'sending';
    card.querySelector('.percent').textContent = ['offered', 'queued'].includes(offer.state) ? '' : `${percent}%`;
    card.querySelector('.amount').textContent = moving ? `${offer.figures.current} of ${offer.figures.size}` : '';
    card.querySelector('.speed').textContent = moving && offer.figures.speed ? offer.figures.speed : '';
    card.querySelector('.left').textContent = moving && offer.figures.left ? `${offer.figures.left} left` : '';
    for (const button of card.querySelectorAll('.action')) {
      const action = button.dataset.action;
      // An offer not answered yet is declined rather than cancelled.
      button.hidden = !offer.actions[action] || (action === 'cancel' && offer.actions.decline);
    }
    const files = card.querySelector('.files');
    const items = [];
    for (const file of offer.files) {
      const item = el('li', `file ${file.state}`);
      if (file.url) {
        const link = el('a', 'open', file.name);
        link.href = file.url;
        link.target = '_blank';
        link.rel = 'noopener noreferrer';
        item.append(link);
      } else {
        item.append(el('span', 'file-name', file.name));
      }
      item.append(el('span', 'dim', ` ${file.sizeText}`));
      if (file.verification) {
        item.append(el('span', `verification ${file.verification}`, ` ${file.verificationText}`));
      }
      if (file.image) {
        const image = el('img', 'preview');
        image.src = file.url;
        image.alt = file.name;
        image.loading = 'lazy';
        item.append(image);
      }
      items.push(item);
    }
    // Only when something in the list changed: images are not loaded again.
    const signature = JSON.stringify(offer.files.map((file) => [file.name, file.state, file.url, file.verification]));
    if (files.dataset.signature !== signature) {
      files.dataset.signature = signature;
      files.replaceChildren(...(offer.group || offer.files.some((file) => file.url) ? items : []));
    }
    card.querySelector('.saved').textContent = offer.saved || '';
  }

  function offerChanged(offer) {
    const fresh = !state.offers.has(offer.id);
    state.offers.set(offer.id, offer);
    if (offer.cleared) {
      // Gone from the list of transfers; its card in the conversation stays.
      for (const card of [...(state.cards.get(offer.id) || [])].filter((each) => each.closest('#transfers'))) {
        state.cards.get(offer.id).delete(card);
        card.closest('li').remove();
      }
      $('no-transfers').hidden = $('transfers').children.length > 0;
    } else if (fresh) {
      const item = el('li');
      item.append(cardFor(offer.id, offer.guid));
      $('transfers').prepend(item);
      $('no-transfers').hidden = true;
      // The conversation's card for this offer was drawn before the offer was known.
      const known = state.entries.get(offer.guid);
      const card = known && known.node.querySelector('.offer');
      if (card && !card.dataset.offer) {
        attachCard(offer.id, card);
      }
    }
    for (const card of state.cards.get(offer.id) || []) {
      drawCard(card, offer);
    }
    if (offer.ip === state.current) {
      drawChatHead();
    }
  }

  // --- sending files ---------------------------------------------------------------

  function uploadOne(batch, file, line) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('PUT', `/api/uploads/${batch}?name=${encodeURIComponent(file.name)}`);
      request.upload.addEventListener('progress', (event) => {
        if (event.lengthComputable) {
          line.textContent = `Preparing ${file.name}: ${Math.floor((event.loaded / event.total) * 100)}%`;
        }
      });
      request.addEventListener('load', () => {
        if (request.status === 200) {
          resolve();
        } else {
          let message = request.responseText;
          try {
            message = JSON.parse(request.responseText).error;
          } catch {
            // Plain text.
          }
          reject(new Error(message || `upload failed (${request.status})`));
        }
      });
      request.addEventListener('error', () => reject(new Error(`the upload of ${file.name} failed`)));
      request.send(file);
    });
  }

  // The files go to this machine's parvel first (it can only offer files it
  // can read), then out as one offer.
  function sendFiles(files) {
    const ip = state.current;
    if (!ip) {
      notice('Pick a peer first.', 'error');
      return Promise.resolve();
    }
    return stageFiles(files, (batch) => api('POST', `/api/uploads/${batch}/offer`, { ip }));
  }

  // Uploads the files as one batch, then hands the batch on with finish(batch).
  async function stageFiles(files, finish) {
    const list = [...files];
    if (list.length === 0) {
      return;
    }
    const line = el('div', 'upload', `Preparing ${list.length} file${list.length === 1 ? '' : 's'}…`);
    $('uploads').append(line);
    let batch = null;
    try {
      ({ batch } = await api('POST', '/api/uploads'));
      for (const file of list) {
        await uploadOne(batch, file, line);
      }
      await finish(batch);
    } catch (error) {
      notice(error.message, 'error');
      if (batch) {
        act(() => api('DELETE', `/api/uploads/${batch}`));
      }
    } finally {
      line.remove();
    }
  }

  // --- links for browsers --------------------------------------------------------

  const LINK_TITLES = { share: 'Sharing by link', inbox: 'Receiving by link' };
  const ARROWS = { download: '↓', upload: '↑' };

  function transferText(transfer) {
    const head = `${transfer.address} ${ARROWS[transfer.kind] || ''} ${transfer.name}`;
    const words = {
      start: 'started', progress: `${transfer.percent}%`, done: transfer.saved ? `saved as ${transfer.saved}` : 'done',
      failed: `failed: ${transfer.reason}`, refused: `refused: ${transfer.reason}`,
    };
    return `${head} ${words[transfer.state] || transfer.state}`;
  }

  // One card for each link open: the link, its QR code, what protects it,
  // until when, and its transfers; a button stops it.
  function drawShare(kind, share) {
    const box = $('share-cards');
    const old = box.querySelector(`[data-kind="${kind}"]`);
    if (!share) {
      if (old) {
        old.remove();
      }
      return;
    }
    const card = el('div', `share-card ${kind}`);
    card.dataset.kind = kind;
    card.append(el('h3', '', LINK_TITLES[kind]));
    const what = kind === 'share' ? `${share.files} ${share.files === 1 ? 'file' : 'files'} (${share.size})` : `at most ${share.maxSize} a file`;
    card.append(el('p', '', `${what}, until ${share.endsText}. Open on the other device:`));
    const link = el('a', 'share-link', share.link);
    link.href = share.link;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    card.append(link);
    // The same link as an image; a query keeps the image from another link out of the cache.
    const code = el('img', 'share-qr');
    code.alt = `QR code of ${share.link}`;
    code.src = `${share.qr}?link=${encodeURIComponent(share.link)}`;
    card.append(code);
    if (share.pin) {
      card.append(el('p', 'share-pin', `PIN: ${share.pin}`));
    }
    if (share.code) {
      card.append(el('p', 'share-code', `This machine's security code: ${share.code}; certificate SHA-256 ${share.certificateFingerprint}`));
    }
    if (share.warning) {
      card.append(el('p', 'share-warning dim', share.warning));
    }
    const list = el('ul', 'share-transfers');
    for (const transfer of share.transfers) {
      const line = el('li', `share-transfer ${transfer.state}`, transferText(transfer));
      line.dataset.id = String(transfer.id);
      list.append(line);
    }
    card.append(list);
    const stop = el('button', 'share-stop', 'Stop');
    stop.type = 'button';
    stop.addEventListener('click', () => act(() => api('POST', '/api/share/stop', { kind })));
    card.append(stop);
    if (old) {
      old.replaceWith(card);
    } else {
      box.append(card);
    }
  }

  function shareChanged(event) {
    if (event.what === 'transfer' && event.share) {
      const list = $('share-cards').querySelector(`[data-kind="${event.kind}"] .share-transfers`);
      const transfer = event.share.transfers.find((each) => each.id === event.transfer.id);
      if (list && transfer) {
        const line = list.querySelector(`[data-id="${transfer.id}"]`) || list.appendChild(el('li'));
        line.className = `share-transfer ${transfer.state}`;
        line.dataset.id = String(transfer.id);
        line.textContent = transferText(transfer);
        return;
      }
    }
    if (event.what === 'started' || event.what === 'ended' || event.what === 'transfer') {
      drawShare(event.kind, event.share);
    }
    if (event.text) {
      notice(event.text);
    }
  }

  // --- events ------------------------------------------------------------------------

  function applySnapshot(snapshot) {
    state.self = snapshot.self;
    drawSelf();
    for (const peer of snapshot.peers) {
      drawPeer(peer);
    }
    // Conversations kept from earlier runs with peers not heard of yet.
    for (const { ip, unread, name } of snapshot.conversations) {
      if (!state.peers.has(ip)) {
        drawPeer({ ip, name: name || ip, online: false, os: '', unread });
      } else {
        drawPeer({ ip, unread });
      }
    }
    for (const offer of snapshot.offers) {
      offerChanged(offer);
    }
    for (const kind of ['share', 'inbox']) {
      drawShare(kind, (snapshot.shares || []).find((share) => share.kind === kind) || null);
    }
    const last = snapshot.notices[snapshot.notices.length - 1];
    if (last) {
      notice(last.text, last.level, last);
    }
    if (state.current) {
      loadConversation(state.current);
    }
  }

  function handle(event) {
    switch (event.type) {
      case 'snapshot':
        applySnapshot(event);
        break;
      case 'self':
        state.self = event.self;
        drawSelf();
        break;
      case 'peer':
        drawPeer(event.peer);
        break;
      case 'unread':
        drawPeer({ ip: event.ip, unread: event.count });
        break;
      case 'entry':
        entryChanged(event);
        break;
      case 'entries':
        if (event.ip === state.current) {
          loadConversation(event.ip);
        }
        break;
      case 'offer':
        offerChanged(event.offer);
        if (event.what === 'offered' && event.offer.direction === 'in') {
          tell(event.offer.ip, `offers ${event.offer.name} (${event.offer.figures.size})`);
        }
        break;
      case 'notice':
        notice(event.notice.text, event.notice.level, event.notice);
        break;
      case 'share':
        shareChanged(event);
        break;
      case 'stopped':
        state.stopped = true;
        connectionState('parvel stopped');
        break;
      default:
        break;
    }
  }

  function connectionState(text) {
    $('connection').textContent = text;
    $('connection').hidden = text === '';
  }

  function connect() {
    const source = new EventSource('/api/events');
    source.addEventListener('open', () => connectionState(''));
    source.addEventListener('message', (message) => handle(JSON.parse(message.data)));
    source.addEventListener('error', () => {
      if (source.readyState === EventSource.CLOSED) {
        // Refused: parvel was started again with a new token.
        connectionState('parvel stopped: open the address it printed when it started again');
      } else if (!state.stopped) {
        connectionState('reconnecting…');
      }
    });
  }

  // --- what the person does -----------------------------------------------------

  // A line that starts with "/" is a command, as in the terminal ("//" sends
  // a text that starts with "/"): it is never sent to the peer as it is.
  function sendText() {
    const box = $('text');
    const text = box.value;
    const ip = state.current;
    if (!ip || text.trim() === '') {
      return;
    }
    box.value = '';
    const request = text.startsWith('/') ? api('POST', '/api/command', { ip, line: text }) : api('POST', '/api/text', { ip, text });
    act(() => request).then((answer) => {
      if (!answer || answer.keepInput) {
        box.value = text;
      }
    });
  }

  function wire() {
    $('composer').addEventListener('submit', (event) => {
      event.preventDefault();
      sendText();
    });
    $('text').addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        sendText();
      }
    });
    $('pick').addEventListener('change', () => {
      const files = [...$('pick').files];
      $('pick').value = '';
      sendFiles(files);
    });
    $('path-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const paths = $('path').value;
      if (state.current && paths.trim() !== '') {
        act(() => api('POST', '/api/send-paths', { ip: state.current, paths })).then((offer) => {
          if (offer) {
            $('path').value = '';
          }
        });
      }
    });
    const chat = $('chat');
    let depth = 0;
    chat.addEventListener('dragenter', (event) => {
      event.preventDefault();
      depth += 1;
      $('drop-hint').hidden = !state.current;
    });
    chat.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) {
        $('drop-hint').hidden = true;
      }
    });
    chat.addEventListener('dragover', (event) => event.preventDefault());
    chat.addEventListener('drop', (event) => {
      event.preventDefault();
      depth = 0;
      $('drop-hint').hidden = true;
      sendFiles(event.dataTransfer.files);
    });
    $('share-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const paths = $('share-paths').value;
      if (paths.trim() !== '') {
        act(() => api('POST', '/api/share', { paths })).then((share) => {
          if (share) {
            $('share-paths').value = '';
          }
        });
      }
    });
    $('share-pick').addEventListener('change', () => {
      const files = [...$('share-pick').files];
      $('share-pick').value = '';
      stageFiles(files, (batch) => api('POST', '/api/share', { batch }));
    });
    $('inbox-start').addEventListener('click', () => act(() => api('POST', '/api/inbox', {})));
    $('retry').addEventListener('click', () => act(() => api('POST', '/api/retry', { ip: state.current })));
    $('verify').addEventListener('click', () => act(() => api('POST', '/api/verify', { ip: state.current, confirm: false })));
    $('forget').addEventListener('click', () => act(() => api('POST', '/api/forget', { ip: state.current })));
    $('trust').addEventListener('change', (event) => act(() => api('POST', '/api/trust', { ip: state.current, trusted: event.target.checked })));
    $('rename-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const name = $('rename-input').value;
      if (name.trim() !== '') {
        act(() => api('POST', '/api/name', { name })).then(() => {
          $('rename-input').value = '';
        });
      }
    });
    $('toggle-online').addEventListener('click', () => act(() => api('POST', '/api/online', { online: !(state.self && state.self.online) })));
    $('add-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const ip = $('add-input').value.trim();
      if (ip !== '') {
        act(() => api('POST', '/api/peers', { ip })).then(() => {
          $('add-input').value = '';
        });
      }
    });
    $('discover').addEventListener('click', () => act(() => api('POST', '/api/discover')));
    $('clear-transfers').addEventListener('click', () => act(() => api('POST', '/api/command', { line: '/clear' })));
    const notifications = $('notifications');
    notifications.hidden = !('Notification' in window) || Notification.permission !== 'default';
    notifications.addEventListener('click', () => {
      Notification.requestPermission().then(() => {
        notifications.hidden = Notification.permission !== 'default';
      });
    });
  }

  wire();
  connectionState('connecting…');
  connect();
})();
