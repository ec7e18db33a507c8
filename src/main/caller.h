// What the caller hands the process besides its files: arguments, which the
// run ignores, and the environment, of which it reads TMPDIR and TZ. Either
// may hold a secret of the caller's (a token in the environment, a password
// on a command line) that an answer which took the confined run over must
// not find in its memory.
#pragma once

namespace preflight {

// Wipes the bytes of every environment string and of every argument past
// the program's name, then their pointers, and leaves the environment empty.
// The name stays, so that ps, pidof and pgrep still know the run. Called
// once TMPDIR and TZ have been read and before the exchange; nothing reads
// the environment after it.
void forgetCaller(char** argv);

}  // namespace preflight
