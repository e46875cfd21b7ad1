local function counter()
  local n = 0
  return {add = function(k) n = n + k return n end}
end
local function run()
  local c = counter()
  local s = 0
  for i = 0, 2999999 do s = s + c.add(1) end
  return s
end
print(run())
