// Fixed-width, right-aligned number fields of the result file.
#pragma once

#include <cstdint>
#include <string>

namespace pdos {

// Decimal digits with a leading minus when negative, padded on the left;
// width asterisks when the value needs more than width characters.
void append_int_field(std::string& out, std::int64_t v, int width);

// Fixed point with d decimals, correctly rounded from the exact binary value
// (ties to even), 0 before the point below 1, a minus sign on every negative
// value (-0.0 and values that round to zero included); NaN, Infinity and
// -Infinity right-aligned; width asterisks when it does not fit.
void append_real_field(std::string& out, double v, int width, int decimals);

}  // namespace pdos
