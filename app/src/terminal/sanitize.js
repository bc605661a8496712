'use strict';
// The terminal's name for visible() (../visible.js), which every face uses
// for text from other machines; kept for the callers that know it by this name.

const { visible } = require('../visible.js');

function sanitize(value) {
  return visible(value);
}

module.exports = { sanitize };
