local function run()
  local text = "the quick brown fox jumps over the lazy dog and the cat sat on the mat with the fox"
  local counts = {}
  for r = 0, 19999 do
    for w in string.gmatch(text, "[^ ]+") do
      local c = counts[w]
      if c == nil then counts[w] = 1 else counts[w] = c + 1 end
    end
  end
  return counts["the"] + counts["fox"]
end
print(run())
