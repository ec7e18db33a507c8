// preflight: decides once, at boot, whether the guarded component may start
// on this device, and reports a negative verdict to the tunnel agent. The
// verdict is in the printed lines; the exit status is always 0.
#include "main/entry.h"
#include "main/run.h"

// The binary links __cxa_demangle to this: only the C++ library's default
// terminate handler asks for it, to name an exception's type that the
// guard would have caught first, and the demangler is large. Status -2
// (not a mangled name) has the handler print the name as it is.
extern "C" char* __wrap___cxa_demangle(const char*, char*, size_t*, int* status) {
  if (status) *status = -2;
  return nullptr;
}

int main(int, char** argv) {
  preflight::entry([argv] { preflight::checkRun(argv); });
}
