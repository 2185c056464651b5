-- Builtin calls: abs 2000000 times; the sum of the results (low 24 bits).
local abs = math.abs
local t0 = os.clock()
local s = 0
for i = 0, 1999999 do s = s + abs(i - 1000000) end
print(s & 0xFFFFFF, os.clock() - t0)
