-- Builtin calls: sqrt of 0.0, 1.0, 2.0, ... 2000000 times; the last result, cut to an int.
local sqrt = math.sqrt
local t0 = os.clock()
local x, f = 0.0, 0.0
for _ = 1, 2000000 do
  f = sqrt(x)
  x = x + 1.0
end
print(math.floor(f), os.clock() - t0)
