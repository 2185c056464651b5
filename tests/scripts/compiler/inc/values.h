/* Supplies two constants and a global whose definition would be repeated by a second inclusion. */
#define VALUE_A 10
#define VALUE_B 20
int include_count = 1;
