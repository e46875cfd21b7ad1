// Reads "pattern flags text" lines, each part hex-encoded UTF-8 (flags may be
// empty), and prints for each every match of the pattern over the text:
// "M start end g1s g1e ..." in UTF-16 units, -1 for a group that took no
// part, then "E".
'use strict';
const matchLines = require('./match_lines.js');
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter((l) => l.length);
const out = [];
const unhex = (h) => Buffer.from(h, 'hex').toString('utf8');
for (const line of lines) {
    const [p, f, t] = line.split(' ');
    const re = new RegExp(unhex(p), unhex(f) + 'gd');
    matchLines(re, unhex(t), [], out);
    out.push('E');
}
process.stdout.write(out.join('\n') + '\n');
