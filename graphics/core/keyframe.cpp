/*
 * Evaluates scalar curves over key arrays owned by the caller and keeps no state of its own. A
 * lookup clamps x to the first and last key, finds the segment around it by binary search, and
 * turns x into a fraction of that segment for the chosen curve. The Newton curve instead reads
 * coefficients stored in the keys, so CalcKeyFrames must run again after a time or value changes.
 */
#include "graphics/core/keyframe.h"

#include <cmath>

// Intermediates are double and rounded to float exactly where the curve definitions round, so
// results match bit for bit across builds (no fused multiply-add).

float EvalBezier(float a, float b, float c, float t) {
  double td = t, u = 1.0 - td;
  return static_cast<float>(td * (2.0 * u) * b + u * u * a + td * td * c);
}

// p01 and p12 are the lines through the first two and last two points; the last step blends them
// by t.
float EvalNeville(float a, float b, float c, float t) {
  float e = static_cast<float>(2.0 * t);
  float p01 = static_cast<float>(b + (static_cast<double>(b) - a) * (e - 1.0));
  float p12 = static_cast<float>(c + (e - 2.0) * (static_cast<double>(c) - b));
  return static_cast<float>(p12 + (e - 2.0) * (static_cast<double>(p12) - p01) * 0.5);
}

float EvalLinear(float a, float b, float t) { return static_cast<float>(a + (static_cast<double>(b) - a) * t); }

int SetKeyFrame(KeyFrame* key, float t, float value) {
  if (key) {
    key->t = t;
    key->value = value;
  }
  return 1;
}

// After pass n, work[i] holds the divided difference over keys i..n, so work[0] is the new
// coefficient. Times must differ, since their differences are divisors. Values 0, 1, 4 at times 0,
// 1, 2 give coefs 0, 1, 1.
int CalcKeyFrames(KeyFrame* keys, int count) {
  if (!keys || count <= 0) return 1;
  for (int n = 0; n < count; ++n) {
    keys[n].work = keys[n].value;
    // Runs downwards because work[i + 1] must already belong to this pass while work[i] is still
    // from the one before.
    for (int i = n - 1; i >= 0; --i) {
      float num = static_cast<float>(static_cast<double>(keys[i + 1].work) - keys[i].work);
      float den = static_cast<float>(static_cast<double>(keys[n].t) - keys[i].t);
      keys[i].work = num / den;
    }
    keys[n].coef = keys[0].work;
  }
  return 1;
}

int FindKeyFrame(const KeyFrame* keys, int count, float x) {
  if (!keys || count < 2) return -1;
  // Starting hi at count - 2 keeps mid + 1 inside the array.
  int lo = 0, hi = count - 2;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (x < keys[mid].t) hi = mid - 1;
    else if (x >= keys[mid + 1].t) lo = mid + 1;
    else return mid;
  }
  return -1;
}

float GetKeyValue(const KeyFrame* keys, int count, float x, int type) {
  if (!keys || count < 1) return 0.0f;
  if (x <= keys[0].t) return keys[0].value;
  if (x >= keys[count - 1].t) return keys[count - 1].value;
  int i = FindKeyFrame(keys, count, x);
  if (i < 0) return 0.0f;
  const KeyFrame& k0 = keys[i];
  const KeyFrame& k1 = keys[i + 1];
  float y0 = k0.value, y1 = k1.value;
  float f = 0.0f;
  // Equal values leave f at 0, which holds the segment flat even for type 9, where neighbouring
  // keys would otherwise bend it.
  if (y0 != y1) f = static_cast<float>((static_cast<double>(x) - k0.t) / (static_cast<double>(k1.t) - k0.t));
  switch (type) {
    case 0: return y0;
    case 1: return static_cast<float>(y0 + (static_cast<double>(y1) - y0) * f);
    case 2: return static_cast<float>(y0 + (static_cast<double>(y1) - y0) * f * f);
    case 3: {
      float g = static_cast<float>(std::sqrt(static_cast<double>(f)));
      return static_cast<float>(y0 + (static_cast<double>(y1) - y0) * g);
    }
    case 4: {
      // Nested evaluation from the highest order down, using every key and x itself, not f. Coefs
      // 0, 1, 1 at times 0, 1, 2 take x = 1.5 through 1, 1.5 and 2.25.
      float r = keys[count - 1].coef;
      for (int j = count - 2; j >= 0; --j)
        r = static_cast<float>((static_cast<double>(x) - keys[j].t) * r + keys[j].coef);
      return r;
    }
    // With y1 also at the midpoint the parabola overshoots: from 0 to 1 it reaches 1.125 at f =
    // 0.75.
    case 5: return EvalNeville(y0, y1, y1, f);
    case 6: return EvalNeville(y0, y0, y1, f);
    case 7: return EvalBezier(y0, y1, y1, f);
    case 8: return EvalBezier(y0, y0, y1, f);
    case 9: {
      float d = static_cast<float>(static_cast<double>(y1) - y0);
      // Tangents span the keys on both sides, scaled to this segment's length; where a neighbour
      // is missing, the plain difference d stays.
      float m1 = d, m0 = d;
      double span = static_cast<double>(k1.t) - k0.t;
      if (i + 2 < count) {
        const KeyFrame& k2 = keys[i + 2];
        float ratio = static_cast<float>(span / (static_cast<double>(k2.t) - k0.t));
        m1 = static_cast<float>(ratio * ((static_cast<double>(k2.value) - y1) + d));
      }
      if (i >= 1) {
        const KeyFrame& km = keys[i - 1];
        float ratio = static_cast<float>(span / (static_cast<double>(k1.t) - km.t));
        m0 = static_cast<float>(ratio * ((static_cast<double>(y0) - km.value) + d));
      }
      float f2 = static_cast<float>(static_cast<double>(f) * f);
      float f3 = static_cast<float>(static_cast<double>(f) * f2);
      float h01 = static_cast<float>(3.0 * f2 - 2.0 * f3);
      float h11 = static_cast<float>(static_cast<double>(f3) - f2);
      float h10 = static_cast<float>(f + (static_cast<double>(h11) - f2));
      float h00 = static_cast<float>(1.0 - h01);
      return static_cast<float>(static_cast<double>(y0) * h00 + static_cast<double>(h01) * y1 +
                                static_cast<double>(h10) * m0 + static_cast<double>(h11) * m1);
    }
    default: return 0.0f;
  }
}
