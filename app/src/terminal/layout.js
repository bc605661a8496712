'use strict';
// What the full screen shows, as rows of styled text built from the core's
// state: the peers pane, the conversation, the transfers pane. Plain
// functions of their input, so that they can be tested without a terminal.

const { Row } = require('./renderer.js');
const { cut, wrap, width: widthOf } = require('./text.js');
const { visible: sanitize } = require('../visible.js');
const { canResume } = require('../core/offerstate.js');
const { deliveryView, offerStatus, verificationNote } = require('../core/viewmodel.js');
const { Delivery, Direction, Transfer, Verification, isRunning } = require('../core/states.js');
const { formatSize, formatSpeed, formatDuration, formatTime } = require('../format.js');
const { runFigures } = require('../core/offers.js');

// The terminal's colours for the tones of the view model.
const TONE_STYLES = { good: 'green', bad: 'red', waiting: 'yellow', act: 'yellow bold', dim: 'dim', '': '' };

function styleOf(tone) {
  return TONE_STYLES[tone] ?? '';
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function dayOf(timestamp) {
  const date = new Date(Number(timestamp));
  return Number.isNaN(date.getTime()) ? '' : `${WEEKDAYS[date.getDay()]} ${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

// Each sent text's state, shown after it, with the command that answers it.
function deliveryMark(status) {
  const { mark, tone, hint } = deliveryView(status);
  return [hint ? `${mark} (${hint})` : mark, styleOf(tone)];
}

// The lines of one entry: [[text, style], ...] per line.
function entryLines(entry, width) {
  const time = formatTime(entry.timestamp);
  const outgoing = entry.direction === Direction.OUT;
  const who = outgoing ? 'me' : sanitize(entry.name);
  const head = `${time} ${who}: `;
  const indent = Math.min(widthOf(time) + 1, Math.floor(width / 3));
  // A text of several lines is shown as lines, each wrapped under the first.
  const [first, ...more] = sanitize(entry.text, { lines: true }).split('\n');
  const body = [wrap(`${head}${first}`, width, indent), ...more.map((line) => wrap(line, width - indent, 0).map((part) => ' '.repeat(indent) + part))].flat();
  const lines = body.map((text, index) => {
    if (index > 0) {
      return [[text, '']];
    }
    const rest = text.slice(head.length);
    return text.startsWith(head) ? [[time, 'dim'], [` ${who}:`, outgoing ? 'cyan' : 'bold'], [` ${rest}`, '']] : [[text, '']];
  });
  if (outgoing) {
    const [mark, style] = deliveryMark(entry.status);
    const last = lines.at(-1);
    const used = widthOf(last.map(([text]) => text).join(''));
    if (used + 2 + widthOf(mark) <= width) {
      last.push(['  ', ''], [mark, style]);
    } else {
      const shown = cut(mark, width);
      lines.push([[' '.repeat(Math.max(0, width - widthOf(shown))), ''], [shown, style]]);
    }
  }
  return lines;
}

// The last lines of a conversation that fill `height` rows once `skip`
// lines at the end are scrolled past, with a date line wherever the day
// changes. Answers { lines, first, last, more }: the entries shown (indexes)
// and whether older lines exist above.
function conversationLines(entries, width, height, skip = 0) {
  const lines = [];
  const owners = [];
  let index = entries.length - 1;
  const wanted = height + skip;
  while (index >= 0 && lines.length < wanted) {
    const entry = entries[index];
    const own = entryLines(entry, width);
    const day = dayOf(entry.timestamp);
    const previousDay = index > 0 ? dayOf(entries[index - 1].timestamp) : null;
    if (day !== previousDay && day !== '') {
      own.unshift([[`── ${day} ──`, 'dim']]);
    }
    lines.unshift(...own);
    owners.unshift(...own.map(() => index));
    --index;
  }
  const end = Math.max(0, lines.length - skip);
  const start = Math.max(0, end - height);
  const shownOwners = owners.slice(start, end);
  return {
    lines: lines.slice(start, end),
    first: shownOwners[0] ?? -1,
    last: shownOwners.at(-1) ?? -1,
    more: start > 0 || index >= 0,
  };
}

function bar(fraction, size) {
  const filled = Math.round(Math.min(1, Math.max(0, fraction)) * size);
  return `${'█'.repeat(filled)}${'░'.repeat(size - filled)}`;
}

// How an offer that is no longer moving ended, or what it waits for, with
// the command that goes on from there.
function offerState(offer) {
  const { text, tone, hint } = offerStatus(offer);
  const where = offer.state === Transfer.DONE && offer.direction === Direction.IN && offer.savedTo ? ` → ${sanitize(offer.savedTo)}` : '';
  return [`${sanitize(text)}${hint}${where}`, styleOf(tone)];
}

function resumable(offer) {
  return canResume(offer) && offer.files.some((file) => file.path);
}

// One transfer on one row: what, with whom, then a progress bar with
// percentage, speed and time left while it moves, or how it stands.
function transferRow(offer, width, peerName) {
  const row = new Row(width);
  const incoming = offer.direction === Direction.IN;
  const count = offer.files.length;
  const what = count === 1 && !offer.folder ? sanitize(offer.files[0].name) : `${sanitize(offer.name)} (${count} file${count === 1 ? '' : 's'})`;
  row.add(`${String(offer.id).padStart(2)} `, 'bold').add(incoming ? '↓ ' : '↑ ', incoming ? 'cyan' : 'magenta');
  const label = `${what} ${incoming ? 'from' : 'to'} ${peerName}`;
  const nameWidth = Math.min(widthOf(label), Math.max(12, Math.floor(width * 0.35)));
  row.add(label.length > 0 ? label : '?', '', { ellipsis: true });
  row.padTo(3 + 2 + nameWidth + 1);
  if (isRunning(offer.state)) {
    const fraction = offer.size > 0 ? offer.current / offer.size : 1;
    const rate = offer.meter.rate();
    const left = rate > 0 ? (offer.size - offer.current) / rate : NaN;
    const figures = ` ${String(Math.floor(fraction * 100)).padStart(3)}% ${formatSize(offer.current)}/${formatSize(offer.size)}` +
      ` ${formatSpeed(rate)} ${formatDuration(left)} left${offer.stalled ? ' · stalled' : ''}`;
    const barSize = Math.max(5, Math.min(30, row.left - widthOf(figures)));
    row.add(bar(fraction, barSize), offer.stalled ? 'yellow' : 'cyan').add(figures, offer.stalled ? 'yellow' : '');
  } else {
    const [text, style] = offerState(offer);
    row.add(`${formatSize(offer.size)} · `, 'dim').add(text, style, { ellipsis: true });
  }
  return row;
}

// Offers worth a row, most important first: waiting for an answer, moving,
// stopped, then finished ones, newest first within each.
function visibleOffers(offers, count) {
  const rank = (offer) => {
    if (offer.direction === Direction.IN && offer.state === Transfer.OFFERED) {
      return 0;
    }
    if (isRunning(offer.state)) {
      return 1;
    }
    return [Transfer.CANCELLED, Transfer.INTERRUPTED, Transfer.FAILED, Transfer.OFFERED, Transfer.QUEUED, Transfer.PREPARING]
      .includes(offer.state) ? 2 : 3;
  };
  return offers.filter((offer) => !offer.collecting && !offer.cleared)
    .map((offer) => [rank(offer), -offer.id, offer])
    .sort((a, b) => a[0] - b[0] || a[1] - b[1])
    .slice(0, count)
    .map(([, , offer]) => offer)
    .sort((a, b) => a.id - b.id);
}

module.exports = { deliveryMark, entryLines, conversationLines, transferRow, visibleOffers, offerState, dayOf, resumable };
