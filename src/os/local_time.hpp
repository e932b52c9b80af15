#pragma once
#include <ctime>

namespace tallyfox_lib::os {

// The broken-down local time of `t`, thread-safe.
std::tm local_time(std::time_t t);

}  // namespace tallyfox_lib::os
