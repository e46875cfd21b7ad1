// Writes the columnar fixtures beside this file with a writer peer:
//   npm install hyparquet-writer && node make.mjs
import { parquetWriteFile } from 'hyparquet-writer'
import { writeFileSync } from 'node:fs'

const n = 1200
const rows = []
for (let i = 0; i < n; i++) {
  rows.push({
    id: i * 7919 - 40000,
    name: i % 5 === 0 ? null : `name ${i % 37} ☃`,
    score: i % 3 === 0 ? null : i / 8,
    flag: i % 4 === 1,
    tags: i % 6 === 0 ? null : Array.from({ length: i % 4 }, (_, k) => k === 2 ? null : `t${(i + k) % 9}`),
  })
}
const columnData = [
  { name: 'id', data: rows.map(r => r.id) },
  { name: 'name', data: rows.map(r => r.name) },
  { name: 'score', data: rows.map(r => r.score) },
  { name: 'flag', data: rows.map(r => r.flag) },
  { name: 'tags', data: rows.map(r => r.tags) },
]
const schema = [
  { name: 'root', num_children: 5 },
  { name: 'id', type: 'INT32', repetition_type: 'REQUIRED' },
  { name: 'name', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' },
  { name: 'score', type: 'DOUBLE', repetition_type: 'OPTIONAL' },
  { name: 'flag', type: 'BOOLEAN', repetition_type: 'REQUIRED' },
  { name: 'tags', repetition_type: 'OPTIONAL', num_children: 1, converted_type: 'LIST' },
  { name: 'list', repetition_type: 'REPEATED', num_children: 1 },
  { name: 'element', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' },
]
for (const codec of ['SNAPPY', 'UNCOMPRESSED']) {
  parquetWriteFile({ filename: `mixed_${codec.toLowerCase()}.parquet`, columnData, schema, codec })
}
writeFileSync('mixed.json', JSON.stringify(rows))
