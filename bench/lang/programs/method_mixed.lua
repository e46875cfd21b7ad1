local function counter()
  local n = 0
  return {add = function(k) n = n + k return n end}
end
local function run()
  local c = counter()
  local s = 0
  local t = 0
  for i = 0, 2999999 do
    local k = i % 3
    s = s + c.add(k)
    if k == 1 then t = t + 1 end
  end
  return s % 1000003 + t
end
print(run())
