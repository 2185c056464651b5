// N-body: the Sun and the four giant planets, 100000 steps of 0.01 days (floats and sqrt);
// returns the final energy times -1000000.
#include "../../scripts/include/builtins.h"
// Simulates five gravitating bodies held in parallel global arrays, where one index means the same
// body in all seven. main fills the arrays through body, gives body 0 the velocity that cancels
// the total momentum, then steps the system with advance and reads energy once at the end.
float px[5], py[5], pz[5], vx[5], vy[5], vz[5], mass[5];

// Scales velocity and mass once here, so advance and energy need no further constant.
void body(int i, float x, float y, float z, float ux, float uy, float uz, float m) {
  float days;
  days = 365.24;
  px[i] = x;
  py[i] = y;
  pz[i] = z;
  vx[i] = ux * days;
  vy[i] = uy * days;
  vz[i] = uz * days;
  mass[i] = m * 39.47841760435743;
}

void advance(float dt) {
  int i, j;
  float dx, dy, dz, d2, mag, mi, mj;
  for (i = 0; i < 5; i++) {
    mi = mass[i];
    // Starting at i + 1 visits each of the 10 pairs once; both bodies are updated, with opposite
    // signs.
    for (j = i + 1; j < 5; j++) {
      dx = px[i] - px[j];
      dy = py[i] - py[j];
      dz = pz[i] - pz[j];
      d2 = dx * dx + dy * dy + dz * dz;
      // Divides by the cubed distance because dx, dy and dz still carry one factor of it: d2 = 4
      // gives dt / 8.
      mag = dt / (d2 * sqrt(d2));
      mj = mass[j] * mag;
      vx[i] -= dx * mj;
      vy[i] -= dy * mj;
      vz[i] -= dz * mj;
      mj = mi * mag;
      vx[j] += dx * mj;
      vy[j] += dy * mj;
      vz[j] += dz * mj;
    }
  }
  // Positions move only after all pairs are done, so every pull in a step comes from the same
  // positions.
  for (i = 0; i < 5; i++) {
    px[i] += dt * vx[i];
    py[i] += dt * vy[i];
    pz[i] += dt * vz[i];
  }
}

float energy() {
  int i, j;
  float e, dx, dy, dz;
  e = 0.0;
  for (i = 0; i < 5; i++) {
    e += 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    for (j = i + 1; j < 5; j++) {
      dx = px[i] - px[j];
      dy = py[i] - py[j];
      dz = pz[i] - pz[j];
      e -= mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

int main() {
  int i, result;
  float sx, sy, sz;
  body(0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
  body(1, 4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
       0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023,
       0.000954791938424326609);
  body(2, 8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
       -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929,
       0.000285885980666130812);
  body(3, 12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
       0.00296460137564761618, 0.00237847173959480950, -0.0000296589568540237556,
       0.0000436624404335156298);
  body(4, 15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
       0.00268067772490389322, 0.00162824170038242295, -0.0000951592254519715870,
       0.0000515138902046611451);
  sx = 0.0;
  sy = 0.0;
  sz = 0.0;
  for (i = 0; i < 5; i++) {
    sx += vx[i] * mass[i];
    sy += vy[i] * mass[i];
    sz += vz[i] * mass[i];
  }
  // Body 0 started at rest, so the sums hold the momentum of the other four; the opposite sign
  // brings the total to zero.
  vx[0] = 0.0 - sx / mass[0];
  vy[0] = 0.0 - sy / mass[0];
  vz[0] = 0.0 - sz / mass[0];
  for (i = 0; i < 100000; i++) advance(0.01);
  result = energy() * -1000000.0;
  return result;
}
