local function run()
  local m = {}
  for i = 0, 299999 do m[tostring(i)] = i end
  local s = 0
  for i = 0, 299999 do s = s + m[tostring(i)] end
  return s
end
print(run())
