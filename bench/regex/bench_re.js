// node's matchAll over the text for each pattern: "name ms count", the best
// of RUNS runs.
'use strict';
const fs = require('fs');
const text = fs.readFileSync(process.argv[2], 'utf8');
const runs = Number(process.env.RUNS || 3);
for (const line of fs.readFileSync(process.argv[3], 'utf8').split('\n')) {
    if (!line) continue;
    const [name, flags, pattern] = line.split('\t');
    const re = new RegExp(pattern, flags + 'g');
    let best = Infinity, count = 0;
    for (let r = 0; r < runs; r++) {
        const t0 = process.hrtime.bigint();
        count = 0;
        for (const m of text.matchAll(re)) count++;
        best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
    }
    console.log(name, best.toFixed(1), count);
}
