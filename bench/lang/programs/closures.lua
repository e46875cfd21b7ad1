local function run()
  local s = 0
  for i = 0, 999999 do local f = function(x) return x + i end s = s + f(1) end
  return s
end
print(run())
