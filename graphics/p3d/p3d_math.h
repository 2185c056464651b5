// Vectors are rows, matrices row-major 3x3; every result component is rounded to float once, so
// transforms come out the same on every build.
#pragma once

using Vec3 = float[3];
using Mat3 = float[3][3];

void AddVector(float out[3], const float a[3], const float b[3]);
void SubVector(float out[3], const float a[3], const float b[3]);
// out_j = v.x * M[0][j] + v.y * M[1][j] + v.z * M[2][j].
void TransformVector(float out[3], const float v[3], const float m[3][3]);
// out = A * B, so v * (A * B) = (v * A) * B.
void MultiplyMatrix(float out[3][3], const float a[3][3], const float b[3][3]);
// Roll about z, then pitch about x, then yaw about y (radians).
void BuildRotationMatrix(float out[3][3], float yaw, float pitch, float roll);
// The inverse rotation (the transpose).
void BuildCameraMatrix(float out[3][3], float yaw, float pitch, float roll);
