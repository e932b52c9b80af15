// Debian ships Boost.JSON compiled for Linux only; the Windows build compiles
// the library itself, once, from its header-only form.
#include <boost/json/src.hpp>
