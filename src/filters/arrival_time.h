// When a key block arrived, as the contact's KeyModified setting keeps it.
#pragma once

#include <cstddef>

namespace pellomar {

inline constexpr std::size_t arrivalTimeSize = 28;

// The local time now as Windows' asctime renders it, without its line end:
// "Wed Jan 02 02:03:55 1980", 24 characters.
void arrivalTime(char (&text)[arrivalTimeSize]);

} // namespace pellomar
