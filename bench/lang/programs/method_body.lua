local function account()
  local bal = 0
  local ops = 0
  return {step = function(k)
    local a = k * 3 + 1
    local b = a % 7
    if b > 3 then bal = bal + b else bal = bal - 1 end
    ops = ops + 1
    return bal + ops % 5
  end}
end
local function run()
  local acc = account()
  local s = 0
  for i = 0, 1999999 do s = s + acc.step(i) end
  return s
end
print(run())
