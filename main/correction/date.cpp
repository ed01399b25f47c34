/*
 * Reads the system clock as fractional Unix seconds and shifts them to the 2001 reference.
 */
#include "main/correction/date.h"

#include <chrono>

namespace corvex {

Date Date::now() {
    using namespace std::chrono;
    auto since = duration<double>(system_clock::now().time_since_epoch());
    return fromUnixSeconds(since.count());
}

} // namespace corvex
