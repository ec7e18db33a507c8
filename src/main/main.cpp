// preflight: decides once, at boot, whether the guarded component may start
// on this device, and reports a negative verdict to the tunnel agent. The
// verdict is in the printed lines; the exit status is always 0.
#include "main/entry.h"
#include "main/run.h"

int main() {
  preflight::entry(preflight::checkRun);
}
