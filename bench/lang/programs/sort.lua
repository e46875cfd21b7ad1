local function run()
  local xs = {}
  local seed = 42
  for i = 0, 199999 do
    seed = (seed * 1103515245 + 12345) % 2147483648
    xs[#xs + 1] = seed
  end
  table.sort(xs)
  return xs[1] + xs[100001] + xs[200000]
end
print(run())
