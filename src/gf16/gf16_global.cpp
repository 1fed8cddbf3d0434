/*
 * Reports a failed internal check on stderr, with the directories cut from the file name, and
 * aborts the process.
 */
#include "gf16/gf16_global.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void gf16_assert_fail(const char* function, const char* file, int line, const char* expression) {
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  std::fprintf(stderr, "%s: %s:%d: Assertion `%s' failed.\n", function, base, line, expression);
  std::fflush(stderr);
  std::abort();
}
