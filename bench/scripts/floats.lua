-- Float arithmetic: escape iterations over a 320 x 240 grid of the plane (at most 100 each).
local t0 = os.clock()
local total = 0
for y = 0, 239 do
  for x = 0, 319 do
    local cr = x * 0.009375 - 2.0
    local ci = y * 0.01 - 1.2
    local zr, zi, it = 0.0, 0.0, 0
    while it < 100 and zr * zr + zi * zi < 4.0 do
      local t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      it = it + 1
    end
    total = total + it
  end
end
print(total, os.clock() - t0)
