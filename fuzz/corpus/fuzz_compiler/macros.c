#define F(a,b) a##b
#define G F(x,
int F(ma,in)(){ /* c /* n */ */ return ‚  + "\101" + 1.5f; }
#asm
