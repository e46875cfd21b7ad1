// encode(t).length of js-tiktoken's o200k_base over the text file, after one
// warm-up pass: "ms count", the best of RUNS runs.
//   node bench_tiktoken.cjs MODULES TEXT
const fs = require("fs");
const path = require("path");
const [modules, file] = process.argv.slice(2);
const { getEncoding } = require(path.join(modules, "js-tiktoken"));
const enc = getEncoding("o200k_base");
const text = fs.readFileSync(file, "utf8");
const runs = Number(process.env.RUNS || 3);
let count = enc.encode(text).length;
let best = Infinity;
for (let i = 0; i < runs; i++) {
  const t0 = process.hrtime.bigint();
  count = enc.encode(text).length;
  best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
}
console.log(`${best.toFixed(1)} ${count}`);
