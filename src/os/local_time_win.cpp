/*
 * Returns the broken-down local time for a timestamp using localtime_s.
 */
#include "os/local_time.hpp"

namespace tallyfox_lib::os {

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace tallyfox_lib::os
