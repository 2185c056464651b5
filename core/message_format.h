// The classic wsprintf conventions: %s %d %i %u %x %X %c %% with flags '-', '0', '#', a width,
// a precision and the 'l'/'h' size prefixes; no floating point. Integers are 32-bit words.
#pragma once

#include <cstdarg>
#include <string>

std::string FormatMessageV(const char* format, va_list ap);
