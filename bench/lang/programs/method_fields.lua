local function particle()
  local p = {x = 0, v = 3, hits = 0}
  p.step = function(dt)
    local nx = p.x + p.v * dt
    if nx > 1000 then
      p.v = 0 - p.v
      p.hits = p.hits + 1
      nx = 1000
    end
    if nx < 0 then
      p.v = 0 - p.v
      p.hits = p.hits + 1
      nx = 0
    end
    p.x = nx
    return nx + p.hits % 10
  end
  return p
end
local function run()
  local p = particle()
  local s = 0
  for i = 0, 1999999 do s = s + p.step(i % 7) end
  return s
end
print(run())
