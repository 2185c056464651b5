-- N-body: the Sun and the four giant planets, 100000 steps of 0.01 days (floats and sqrt);
-- prints the final energy times -1000000.
local sqrt = math.sqrt
local px, py, pz, vx, vy, vz, mass = {}, {}, {}, {}, {}, {}, {}
local function body(i, x, y, z, ux, uy, uz, m)
  px[i], py[i], pz[i] = x, y, z
  vx[i], vy[i], vz[i] = ux * 365.24, uy * 365.24, uz * 365.24
  mass[i] = m * 39.47841760435743
end
local function advance(dt)
  for i = 1, 5 do
    local mi = mass[i]
    for j = i + 1, 5 do
      local dx, dy, dz = px[i] - px[j], py[i] - py[j], pz[i] - pz[j]
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local mj = mass[j] * mag
      vx[i] = vx[i] - dx * mj
      vy[i] = vy[i] - dy * mj
      vz[i] = vz[i] - dz * mj
      mj = mi * mag
      vx[j] = vx[j] + dx * mj
      vy[j] = vy[j] + dy * mj
      vz[j] = vz[j] + dz * mj
    end
  end
  for i = 1, 5 do
    px[i] = px[i] + dt * vx[i]
    py[i] = py[i] + dt * vy[i]
    pz[i] = pz[i] + dt * vz[i]
  end
end
local function energy()
  local e = 0.0
  for i = 1, 5 do
    e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])
    for j = i + 1, 5 do
      local dx, dy, dz = px[i] - px[j], py[i] - py[j], pz[i] - pz[j]
      e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local t0 = os.clock()
body(1, 0, 0, 0, 0, 0, 0, 1)
body(2, 4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
     0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023, 0.000954791938424326609)
body(3, 8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
     -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929, 0.000285885980666130812)
body(4, 12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
     0.00296460137564761618, 0.00237847173959480950, -0.0000296589568540237556, 0.0000436624404335156298)
body(5, 15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
     0.00268067772490389322, 0.00162824170038242295, -0.0000951592254519715870, 0.0000515138902046611451)
local sx, sy, sz = 0.0, 0.0, 0.0
for i = 1, 5 do
  sx = sx + vx[i] * mass[i]
  sy = sy + vy[i] * mass[i]
  sz = sz + vz[i] * mass[i]
end
vx[1], vy[1], vz[1] = -sx / mass[1], -sy / mass[1], -sz / mass[1]
for _ = 1, 100000 do advance(0.01) end
print(math.floor(energy() * -1000000.0), os.clock() - t0)
