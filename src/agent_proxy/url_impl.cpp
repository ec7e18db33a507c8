// Boost.URL's compiled part, built with our flags instead of linking a
// separately built library. Its sources include <iostream> only for the
// stream operators, which we never call; the static initialiser that comes
// with <iostream> would pull all of iostreams and locales into the binary and
// run at every start. <ostream> declares what those operators need.
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>

// The two stream operators are dropped by the linker, but their calls into
// the stream library would still pull its objects, with their static
// initialisers and the whole locale machinery, into a static link. Weak
// references pull nothing; where the stream library is linked anyway (tests,
// a shared libstdc++) they bind to it as usual.
__asm__(".weak _ZNSo3putEc");
__asm__(".weak _ZNSo5writeEPKcl");
__asm__(".weak _ZSt16__ostream_insertIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_PKS3_l");
