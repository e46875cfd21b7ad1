local function run()
  local p = {x = 0, y = 0, z = 0, name = "p"}
  for i = 0, 1999999 do
    p.x = p.x + 1
    p.y = p.x + i
    p.z = p.z + 2
  end
  return p.x + p.y + p.z
end
print(run())
