// The node glTF toolkit reading the benchmark's .glb: NodeIO.readBinary of
// the bytes and getArray of every accessor, after one warm-up; prints
// "ms accessors values", the best of RUNS runs.
// Usage: node bench_node.cjs <node_modules> <file.glb>
const path = require('node:path');
const fs = require('node:fs');
const [modules, file] = process.argv.slice(2);
// The toolkit's ES build by its file: node 18 cannot require() its CommonJS one.
const toolkit = import(require('node:url').pathToFileURL(path.join(path.resolve(modules), '@gltf-transform/core/dist/index.js')).href);

(async () => {
    const { NodeIO } = await toolkit;
    const bytes = new Uint8Array(fs.readFileSync(file));
    const io = new NodeIO();
    const runs = Number(process.env.RUNS || 3);
    let best = Infinity, accessors = 0, values = 0;
    for (let r = 0; r <= runs; r++) {
        const t0 = process.hrtime.bigint();
        const doc = await io.readBinary(bytes);
        accessors = 0;
        values = 0;
        for (const a of doc.getRoot().listAccessors()) {
            values += a.getArray().length;
            accessors++;
        }
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        if (r > 0) best = Math.min(best, ms);
    }
    console.log(`${best.toFixed(2)} ${accessors} ${values}`);
})();
