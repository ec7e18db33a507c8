// Boost.URL's compiled part, built with our flags instead of linking a
// separately built library. Its sources include <iostream> only for the
// stream operators, which we never call; the static initialiser that comes
// with <iostream> would pull all of iostreams and locales into the binary and
// run at every start. <ostream> declares what those operators need.
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
