// printf-style formatting into a std::string, for the tree's report texts
// and the text forms of numbers (which follow the C library's formats).
#pragma once

#include <string>

std::string rosettaFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
