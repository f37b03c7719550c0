/*
 * Formats the current local time from fixed English name tables, so the locale has no effect,
 * working on its own copy of the calendar fields once the lock is released.
 */
#include "filters/arrival_time.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace pellomar {

void arrivalTime(char (&text)[arrivalTimeSize]) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static std::mutex timeLock; // localtime's result is shared
    std::tm local{};
    {
        std::lock_guard<std::mutex> hold(timeLock);
        std::time_t now = std::time(nullptr);
        // On a null result local stays zeroed, and the text becomes "Sun Jan 00 00:00:00 1900".
        if (const std::tm* t = std::localtime(&now))
            local = *t;
    }
    // Adding the modulus before the second remainder keeps a negative index inside its table:
    // weekday -1 gives 6, Sat.
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                  weekdays[(local.tm_wday % 7 + 7) % 7], months[(local.tm_mon % 12 + 12) % 12],
                  local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100,
                  (local.tm_year + 1900) % 10000);
}

} // namespace pellomar
