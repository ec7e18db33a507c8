// Boost.URL's compiled part, built with our flags instead of linking a
// separately built library.
#include <boost/url/src.hpp>
