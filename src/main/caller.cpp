#include "main/caller.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/wipe.h"

namespace preflight {

namespace {

// The bytes of each string, then the pointers to them: the strings lie
// where the kernel put them, above the stack, and are never freed.
void wipeAll(char** strings) {
  size_t n = 0;
  for (; strings[n]; ++n) wipe(strings[n], strlen(strings[n]));
  wipe(strings, n * sizeof *strings);
}

}  // namespace

void forgetCaller(char** argv) {
  if (argv && argv[0]) wipeAll(argv + 1);
  if (environ) wipeAll(environ);
  clearenv();
}

}  // namespace preflight
