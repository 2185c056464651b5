// Random numbers, integer helpers, table trigonometry and the floating-point functions. Float
// results are computed in double and rounded once to single precision.
#include <cmath>

#include "graphics/core/math_tables.h"
#include "graphics/core/random.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

// Rounded once to single precision. These run side by side on several threads: no shared result.
int32_t ReturnFloat(double value) { return RetF(static_cast<float>(value)); }

inline double D(int32_t* args, int i) { return static_cast<double>(ArgF(args, i)); }

}  // namespace

int32_t bi_srand(int32_t* args) {
  SeedRandom(static_cast<uint32_t>(args[0]));
  return 1;
}

int32_t bi_rand(int32_t*) { return static_cast<int32_t>(NextRandom() & 0x7FFFFFFF); }

int32_t bi_random(int32_t*) {
  return ReturnFloat(static_cast<double>(NextRandom() & 0x7FFFFFFF) * (1.0 / 2147483648.0));
}

int32_t bi_abs(int32_t* args) {
  uint32_t x = static_cast<uint32_t>(args[0]);
  return static_cast<int32_t>(args[0] > 0 ? x : 0u - x);  // INT_MIN stays itself
}

int32_t bi_sgn(int32_t* args) { return (args[0] > 0) - (args[0] < 0); }

int32_t bi_tsin(int32_t* args) { return g_sine_table ? g_sine_table[args[0] & 0x7FF] : 0; }

int32_t bi_tcos(int32_t* args) {
  return g_sine_table ? g_sine_table[(static_cast<uint32_t>(args[0]) + 512) & 0x7FF] : 0;
}

int32_t bi_tatan(int32_t* args) { return g_atan_table ? GetVectorAngle(args[0], args[1]) : 0; }

// The sign cleared and a signalling NaN made quiet, as the trip through double does it, written
// in bits: a compiler may fold that trip into a float fabs, which keeps a signalling NaN, while
// compiled script code computes fabs itself by this definition.
int32_t bi_fabs(int32_t* args) {
  uint32_t bits = static_cast<uint32_t>(args[0]) & 0x7FFFFFFFu;
  if (bits > 0x7F800000u) bits |= 0x00400000u;
  return static_cast<int32_t>(bits);
}
int32_t bi_sqrt(int32_t* args) { return ReturnFloat(std::sqrt(D(args, 0))); }
int32_t bi_pow(int32_t* args) { return ReturnFloat(std::pow(D(args, 0), D(args, 1))); }
int32_t bi_log(int32_t* args) { return ReturnFloat(std::log(D(args, 0))); }
int32_t bi_exp(int32_t* args) { return ReturnFloat(std::exp(D(args, 0))); }
int32_t bi_floor(int32_t* args) { return ReturnFloat(std::floor(D(args, 0))); }
int32_t bi_ceil(int32_t* args) { return ReturnFloat(std::ceil(D(args, 0))); }
int32_t bi_sin(int32_t* args) { return ReturnFloat(std::sin(D(args, 0))); }
int32_t bi_cos(int32_t* args) { return ReturnFloat(std::cos(D(args, 0))); }
int32_t bi_tan(int32_t* args) { return ReturnFloat(std::tan(D(args, 0))); }
int32_t bi_asin(int32_t* args) { return ReturnFloat(std::asin(D(args, 0))); }
int32_t bi_acos(int32_t* args) { return ReturnFloat(std::acos(D(args, 0))); }
int32_t bi_atan(int32_t* args) { return ReturnFloat(std::atan(D(args, 0))); }
