local function run()
  local total = 0
  for r = 0, 9 do
    local l = {}
    for i = 0, 299999 do l[#l + 1] = i end
    for i = 0, 299999 do total = total + l[i + 1] end
  end
  return total
end
print(run())
