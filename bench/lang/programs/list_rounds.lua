local function run()
  local total = 0
  for r = 0, 7 do
    local l = {}
    local n = 200000 + r * 25000
    for i = 0, n - 1 do l[#l + 1] = i * 2 + r end
    for _, x in ipairs(l) do total = total + x % 1000 end
  end
  return total
end
print(run())
