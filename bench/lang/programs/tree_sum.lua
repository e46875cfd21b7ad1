local function make(d, v)
  if d == 0 then return {v, false, false} end
  return {v, make(d - 1, v * 2), make(d - 1, v * 2 + 1)}
end
local function sum(t)
  if not t[2] then return t[1] % 7 end
  return t[1] % 7 + sum(t[2]) + sum(t[3])
end
local function run()
  local total = 0
  for i = 0, 9 do
    local keep = make(13, i)
    total = total + sum(make(12, 1)) + sum(keep)
  end
  return total
end
print(run())
