-- Library calls that read state: string.byte 2000000 times over a 256-byte string of 3s; the sum
-- of the results (low 24 bits).
local byte = string.byte
local plane = string.rep("\3", 256)
local t0 = os.clock()
local s = 0
for i = 0, 1999999 do s = s + byte(plane, (i & 255) + 1) end
print(s & 0xFFFFFF, os.clock() - t0)
