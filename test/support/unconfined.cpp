// A confinement that confines nothing: linked into the comparison build, it
// keeps the real one, and so every confinement step, out of the binary.
#include "main/confine.h"

namespace preflight {

void closeInherited() {}

Confinement confine() {
  return {};
}

}  // namespace preflight
