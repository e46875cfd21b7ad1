-- Lua has no JSON in its library: a small encoder and decoder of the subset
-- the benchmark uses (objects, arrays, integers, strings, booleans).
local concat, byte, sub, find, format = table.concat, string.byte, string.sub, string.find, string.format

local escapes = { ['"'] = '\\"', ['\\'] = '\\\\', ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t',
  ['\b'] = '\\b', ['\f'] = '\\f' }
local function escape_char(c) return escapes[c] or format("\\u%04x", byte(c)) end

local encode_into
local function encode_string(s, out)
  out[#out + 1] = '"' .. s:gsub('[%c"\\]', escape_char) .. '"'
end
function encode_into(v, out)
  local t = type(v)
  if t == "number" then out[#out + 1] = format("%d", v)
  elseif t == "string" then encode_string(v, out)
  elseif t == "boolean" then out[#out + 1] = v and "true" or "false"
  elseif v[1] ~= nil then
    out[#out + 1] = "["
    for i = 1, #v do
      if i > 1 then out[#out + 1] = "," end
      encode_into(v[i], out)
    end
    out[#out + 1] = "]"
  else
    out[#out + 1] = "{"
    local first = true
    for k, x in pairs(v) do
      if not first then out[#out + 1] = "," end
      first = false
      encode_string(k, out)
      out[#out + 1] = ":"
      encode_into(x, out)
    end
    out[#out + 1] = "}"
  end
end
local function encode(v)
  local out = {}
  encode_into(v, out)
  return concat(out)
end

local unescapes = { ['"'] = '"', ['\\'] = '\\', ['/'] = '/', n = '\n', r = '\r', t = '\t', b = '\b', f = '\f' }
local function utf8_char(c)  -- one code point of the Basic Multilingual Plane
  if c < 0x80 then return string.char(c) end
  local floor = math.floor
  if c < 0x800 then return string.char(0xC0 + floor(c / 64), 0x80 + c % 64) end
  return string.char(0xE0 + floor(c / 4096), 0x80 + floor(c / 64) % 64, 0x80 + c % 64)
end
local decode_at
local function skip(s, i) return find(s, "[^ \t\r\n]", i) end
local function decode_string(s, i)  -- i just past the opening quote
  local j = find(s, '["\\]', i)
  if byte(s, j) == 34 then return sub(s, i, j - 1), j + 1 end
  local parts = {}
  while true do
    j = find(s, '["\\]', i)
    parts[#parts + 1] = sub(s, i, j - 1)
    if byte(s, j) == 34 then return concat(parts), j + 1 end
    local e = sub(s, j + 1, j + 1)
    if e == "u" then
      parts[#parts + 1] = utf8_char(tonumber(sub(s, j + 2, j + 5), 16))
      i = j + 6
    else
      parts[#parts + 1] = unescapes[e]
      i = j + 2
    end
  end
end
function decode_at(s, i)
  i = skip(s, i)
  local c = byte(s, i)
  if c == 123 then  -- {
    local obj = {}
    i = skip(s, i + 1)
    if byte(s, i) == 125 then return obj, i + 1 end
    while true do
      local k
      k, i = decode_string(s, skip(s, i) + 1)
      i = skip(s, i) + 1  -- the colon
      obj[k], i = decode_at(s, i)
      i = skip(s, i)
      if byte(s, i) == 125 then return obj, i + 1 end
      i = i + 1  -- the comma
    end
  elseif c == 91 then  -- [
    local arr = {}
    i = skip(s, i + 1)
    if byte(s, i) == 93 then return arr, i + 1 end
    while true do
      arr[#arr + 1], i = decode_at(s, i)
      i = skip(s, i)
      if byte(s, i) == 93 then return arr, i + 1 end
      i = i + 1
    end
  elseif c == 34 then return decode_string(s, i + 1)
  elseif c == 116 then return true, i + 4
  elseif c == 102 then return false, i + 5
  else
    local _, e = find(s, "^-?%d+", i)
    return tonumber(sub(s, i, e)), e + 1
  end
end
local function decode(s) return (decode_at(s, 1)) end

local function make_doc()
  local items = {}
  for i = 0, 99 do
    items[#items + 1] = { id = i, name = "item " .. tostring(i), price = i * 37 - 500,
      tags = { "red", "green", 'say "hi"\n' }, ok = i % 3 == 0 }
  end
  return { title = "inventory", version = 3, items = items }
end

local function run()
  local doc = make_doc()
  local total = 0
  for r = 0, 999 do
    local text = encode(doc)
    local back = decode(text)
    total = total + #text + back.version
    for _, it in ipairs(back.items) do
      total = total + it.price + #it.name + #it.tags[3]
      if it.ok then total = total + 1 end
    end
    total = total + #encode(back)
  end
  return total
end
print(run())
