local function run()
  local s, i = 0, 0
  while i < 30000000 do s = s + i % 7 i = i + 1 end
  return s
end
print(run())
