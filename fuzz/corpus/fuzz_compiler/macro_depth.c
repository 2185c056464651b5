
/* Nests object-like macros 18 deep: Mn expands to n + 1, so main returns 16, f 17 and g 18. */
#define M0 1
#define M1 (M0 + 1)
#define M2 (M1 + 1)
#define M3 (M2 + 1)
#define M4 (M3 + 1)
#define M5 (M4 + 1)
#define M6 (M5 + 1)
#define M7 (M6 + 1)
#define M8 (M7 + 1)
#define M9 (M8 + 1)
#define M10 (M9 + 1)
#define M11 (M10 + 1)
#define M12 (M11 + 1)
#define M13 (M12 + 1)
#define M14 (M13 + 1)
#define M15 (M14 + 1)
#define M16 (M15 + 1)
#define M17 (M16 + 1)
int main() { return M15; }
int f() { return M16; }
int g() { return M17; }
