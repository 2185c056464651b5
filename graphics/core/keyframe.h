// Scalar interpolation for script animation: three free interpolators and keyframe tracks held in
// script memory (arrays of KeyFrame sorted by t).
#pragma once

#include <cstddef>

struct KeyFrame {
  float t;
  float value;
  float coef;  // Newton divided difference of order n over keys 0..n (CalcKeyFrames)
  float work;  // scratch of CalcKeyFrames
};
static_assert(sizeof(KeyFrame) == 16);
static_assert(offsetof(KeyFrame, coef) == 8);

float EvalBezier(float a, float b, float c, float t);
float EvalNeville(float a, float b, float c, float t);  // parabola through (0,a) (0.5,b) (1,c)
float EvalLinear(float a, float b, float t);
int SetKeyFrame(KeyFrame* key, float t, float value);        // 1
int CalcKeyFrames(KeyFrame* keys, int count);                // 1
int FindKeyFrame(const KeyFrame* keys, int count, float x);  // i with t[i] <= x < t[i+1], or -1
// type 0 step, 1 linear, 2 ease in, 3 ease out, 4 Newton (after CalcKeyFrames), 5..8 quadratic
// curves, 9 Catmull-Rom Hermite; other types give 0.
float GetKeyValue(const KeyFrame* keys, int count, float x, int type);
