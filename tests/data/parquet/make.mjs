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

// Logical types over their physical ones, which the reader gives as they
// are stored: decimals unscaled, a timestamp in its unit, a date in days,
// unsigned ints as the signed ints of their bits.
parquetWriteFile({
  filename: 'kinds.parquet',
  codec: 'UNCOMPRESSED',
  columnData: [
    { name: 'dec', data: [12.34, 0.05] },
    { name: 'decb', data: [12.34, 0.05] },
    { name: 'ts', data: [new Date(1700000000123), new Date(0)] },
    { name: 'day', data: [new Date(19000 * 86400000), new Date(86400000)] },
    { name: 'u32', data: [4294967295, 1] },
    { name: 'u64', data: [18446744073709551615n, 1n] },
  ],
  schema: [
    { name: 'root', num_children: 6 },
    { name: 'dec', type: 'INT32', converted_type: 'DECIMAL', scale: 2, precision: 4, repetition_type: 'REQUIRED' },
    { name: 'decb', type: 'FIXED_LEN_BYTE_ARRAY', type_length: 2, converted_type: 'DECIMAL', scale: 2, precision: 4, repetition_type: 'REQUIRED' },
    { name: 'ts', type: 'INT64', converted_type: 'TIMESTAMP_MILLIS', repetition_type: 'REQUIRED' },
    { name: 'day', type: 'INT32', converted_type: 'DATE', repetition_type: 'REQUIRED' },
    { name: 'u32', type: 'INT32', converted_type: 'UINT_32', repetition_type: 'REQUIRED' },
    { name: 'u64', type: 'INT64', converted_type: 'UINT_64', repetition_type: 'REQUIRED' },
  ],
})
