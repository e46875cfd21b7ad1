// Every match of a global RegExp with indices over a text, pushed onto `out`
// as "M <head...> start end g1s g1e ..." in UTF-16 units, -1 for a group
// that took no part.
'use strict';
module.exports = function matchLines(re, text, head, out) {
    for (const m of text.matchAll(re)) {
        const parts = head.slice();
        for (const span of m.indices) {
            if (span === undefined) parts.push(-1, -1);
            else parts.push(span[0], span[1]);
        }
        out.push('M ' + parts.join(' '));
    }
};
