// Writes the benchmark's .glb with the node glTF toolkit: meshes with
// interleaved float positions and normals, normalized 16-bit texture
// coordinates and 8-bit colours, 32-bit indices, and float matrices, about
// 60 MB in all. Usage: node make_glb.cjs <node_modules> <out.glb>
const path = require('node:path');
const fs = require('node:fs');
const [modules, out] = process.argv.slice(2);
// The toolkit's ES build by its file: node 18 cannot require() its CommonJS one.
const toolkit = import(require('node:url').pathToFileURL(path.join(path.resolve(modules), '@gltf-transform/core/dist/index.js')).href);

(async () => {
    const { Document, NodeIO } = await toolkit;
    const doc = new Document();
    const buffer = doc.createBuffer();
    const scene = doc.createScene();
    let seed = 1;
    const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const verts = 20000;
    for (let m = 0; m < 60; m++) {
        const acc = (array, type, normalized = false) =>
            doc.createAccessor().setArray(array).setType(type).setNormalized(normalized).setBuffer(buffer);
        const pos = Float32Array.from({ length: verts * 3 }, () => rnd() * 10);
        const nrm = Float32Array.from({ length: verts * 3 }, () => rnd() * 2 - 1);
        const uv = Uint16Array.from({ length: verts * 2 }, () => Math.floor(rnd() * 65536));
        const col = Uint8Array.from({ length: verts * 4 }, () => Math.floor(rnd() * 256));
        const idx = Uint32Array.from({ length: verts * 3 }, () => Math.floor(rnd() * verts));
        const prim = doc.createPrimitive()
            .setAttribute('POSITION', acc(pos, 'VEC3'))
            .setAttribute('NORMAL', acc(nrm, 'VEC3'))
            .setAttribute('TEXCOORD_0', acc(uv, 'VEC2', true))
            .setAttribute('COLOR_0', acc(col, 'VEC4', true))
            .setIndices(acc(idx, 'SCALAR'));
        acc(Float32Array.from({ length: 16 * 2000 }, () => rnd()), 'MAT4');
        scene.addChild(doc.createNode().setMesh(doc.createMesh().addPrimitive(prim)));
    }
    fs.writeFileSync(out, await new NodeIO().writeBinary(doc));
})();
