local function run()
  local n = 0
  for i = 0, 1999999 do local p = {i, i + 1} n = n + p[2] end
  return n
end
print(run())
