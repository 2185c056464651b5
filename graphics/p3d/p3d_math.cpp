/*
 * Does the vector and 3x3 matrix arithmetic for rotations, keeping no state between calls.
 * Transforms and products are built in a local array and copied out last, so the output may be one
 * of the inputs. The camera matrix is derived from the rotation matrix, so a change to the angle
 * conventions there carries over to it.
 */
#include "graphics/p3d/p3d_math.h"

#include <cmath>

void AddVector(float out[3], const float a[3], const float b[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + b[k];
}

void SubVector(float out[3], const float a[3], const float b[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

void TransformVector(float out[3], const float v[3], const float m[3][3]) {
  float r[3];
  for (int j = 0; j < 3; ++j) {
    // One rounding per component: the products and sums in double, as the formula is written.
    double s =
        static_cast<double>(v[0]) * m[0][j] + static_cast<double>(v[1]) * m[1][j] + static_cast<double>(v[2]) * m[2][j];
    r[j] = static_cast<float>(s);
  }
  for (int j = 0; j < 3; ++j) out[j] = r[j];
}

void MultiplyMatrix(float out[3][3], const float a[3][3], const float b[3][3]) {
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = static_cast<float>(static_cast<double>(a[i][0]) * b[0][j] + static_cast<double>(a[i][1]) * b[1][j] +
                                   static_cast<double>(a[i][2]) * b[2][j]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

// Each row is the image of one axis. With yaw a quarter turn and the other angles 0, row 2 is
// about (1, 0, 0), so z turns onto x.
void BuildRotationMatrix(float m[3][3], float yaw, float pitch, float roll) {
  const float sy = std::sin(yaw), cy = std::cos(yaw);
  const float sp = std::sin(pitch), cp = std::cos(pitch);
  const float sr = std::sin(roll), cr = std::cos(roll);
  const float srsy = sr * sy, crcy = cr * cy, crsy = cr * sy, cysr = cy * sr;
  m[0][0] = srsy * sp + cr * cy;
  m[0][1] = sr * cp;
  m[0][2] = cysr * sp - cr * sy;
  m[1][0] = crsy * sp - cy * sr;
  m[1][1] = cr * cp;
  m[1][2] = sr * sy + crcy * sp;
  m[2][0] = sy * cp;
  m[2][1] = -sp;
  m[2][2] = cy * cp;
}

void BuildCameraMatrix(float m[3][3], float yaw, float pitch, float roll) {
  float r[3][3];
  BuildRotationMatrix(r, yaw, pitch, roll);
  // A rotation's rows are orthonormal, so swapping indexes inverts it without any division.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[j][i];
}
