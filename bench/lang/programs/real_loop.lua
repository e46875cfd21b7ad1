local function run()
  local x = 0.0
  for i = 0, 9999999 do x = x + 1.5 end
  return x
end
print(run())
