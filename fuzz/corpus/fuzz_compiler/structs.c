// expect: 0
#define CHECK(n, c) if (!(c)) return n
typedef int Int;
// The checks in main expect no padding: 4 + 1 + 4 = 9 bytes, with y at the unaligned offset 5.
struct Point { int x; char tag; int y; };
union Word { int i; char c; short s; unsigned char b[4]; };
struct Node { int value; struct Node *next; };
struct Outer { char a; struct Point p; Int n; };
typedef struct { short w; short h; } Size;
struct Point origin;
struct Node nodes[3];
int sum_list(struct Node *n) {
  int s = 0;
  while (n) { s += n->value; n = n->next; }
  return s;
}
// Returns the number of the first failed check, or 0 when all hold.
int main() {
  struct Point p;
  union Word w;
  struct Outer o;
  Size sz;
  struct Point *pp;
  char *bytes;
  CHECK(1, sizeof(struct Point) == 9);
  CHECK(2, sizeof(union Word) == 4);
  // Packed nesting: a takes 1 byte, p 9 and n 4, 14 in all.
  CHECK(3, sizeof(struct Outer) == 14);
  CHECK(4, sizeof(Size) == 4);
  p.x = 1; p.tag = 'A'; p.y = 2;
  CHECK(5, p.x + p.y == 3 && p.tag == 65);
  bytes = (char *)&p;
  CHECK(6, bytes[4] == 'A' && bytes[5] == 2);
  w.i = 0x11223344;
  // Expects little-endian storage: the low byte 0x44 comes first and 0x11 last.
  CHECK(7, w.c == 0x44 && w.s == 0x3344 && w.b[3] == 0x11);
  o.p.y = 7; o.n = 8; o.a = 1;
  CHECK(8, o.p.y + o.n + o.a == 16);
  pp = &o.p;
  pp->x = 5;
  CHECK(9, o.p.x == 5 && (*pp).y == 7);
  nodes[0].value = 1; nodes[0].next = &nodes[1];
  nodes[1].value = 2; nodes[1].next = &nodes[2];
  nodes[2].value = 3; nodes[2].next = 0;
  CHECK(10, sum_list(nodes) == 6);
  origin.x = 3;
  // origin.y is never assigned; it is 0 because globals start zeroed.
  CHECK(11, origin.x == 3 && origin.y == 0);
  sz.w = 640; sz.h = 480;
  CHECK(12, sz.w * sz.h == 307200);
  pp = &p;
  pp->y += 10;
  CHECK(13, p.y == 12);
  pp->tag++;
  CHECK(14, p.tag == 'B');
  // Three nodes of 8 bytes, which requires 4-byte pointers.
  CHECK(15, sizeof(nodes) == 24);
  return 0;
}
