'use strict';
// Sizes, speeds, durations and progress bars as the screen shows them.

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

// 64-bit sizes arrive as decimal strings; Number is exact enough for display.
function formatSize(bytes) {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value < 0) {
    return '?';
  }
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    ++unit;
  }
  if (unit === 0) {
    return `${value} B`;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[unit]}`;
}

function formatSpeed(bytesPerSecond) {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond < 0) {
    return '? B/s';
  }
  return `${formatSize(Math.round(bytesPerSecond))}/s`;
}

// h:mm:ss or m:ss; "--:--" when it cannot be known.
function formatDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) {
    return '--:--';
  }
  const total = Math.ceil(seconds);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = String(total % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secs}` : `${minutes}:${secs}`;
}

function progressBar(percentage, width = 20) {
  const clamped = Math.min(100, Math.max(0, Number(percentage) || 0));
  const filled = Math.floor((clamped / 100) * width);
  return `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}]`;
}

// Speed over a sliding window of (time, bytes) samples, so that the figure
// follows the current rate rather than the average since the start.
class RateMeter {
  // pauseMs: a gap between samples that ends a run (progress of a moving
  // transfer may come less often than once per window).
  constructor(windowMs = 3000, pauseMs = 10000) {
    this.windowMs = windowMs;
    this.pauseMs = pauseMs;
    this.samples = [];
  }

  // Starts over (a transfer asked for again).
  reset() {
    this.samples = [];
  }

  add(timeMs, bytes) {
    // After a pause, or from fewer bytes (asked for again from an earlier
    // point), the rate starts over: the pause and the bytes of an earlier
    // run are not this run's speed.
    const last = this.samples.at(-1);
    if (last && (timeMs - last[0] >= this.pauseMs || bytes < last[1])) {
      this.samples = [];
    }
    this.samples.push([timeMs, bytes]);
    while (this.samples.length > 2 && timeMs - this.samples[1][0] >= this.windowMs) {
      this.samples.shift();
    }
  }

  // Bytes per second; NaN until two samples span some time.
  rate() {
    if (this.samples.length < 2) {
      return NaN;
    }
    const [t0, b0] = this.samples[0];
    const [t1, b1] = this.samples[this.samples.length - 1];
    return t1 > t0 ? ((b1 - b0) * 1000) / (t1 - t0) : NaN;
  }
}

function formatProgress(current, total, bytesPerSecond) {
  const percentage = total > 0 ? (current / total) * 100 : 100;
  const left = bytesPerSecond > 0 ? (total - current) / bytesPerSecond : NaN;
  const done = current >= total;
  return `${progressBar(percentage)} ${Math.floor(percentage)}% ${formatSize(current)}/${formatSize(total)}` +
    (done ? '' : ` ${formatSpeed(bytesPerSecond)} ${formatDuration(left)} left`);
}

function formatTime(timestampMs) {
  const date = new Date(Number(timestampMs));
  if (Number.isNaN(date.getTime())) {
    return '--:--';
  }
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

module.exports = { formatSize, formatSpeed, formatDuration, progressBar, formatProgress, formatTime, RateMeter };
