// Number items of the free-format reader. They never throw and never
// allocate on the common forms; each returns false for a malformed item.
//
// Integer: optional sign, decimal digits, within 32 bits.
// Real: optional sign, digits with an optional decimal point (.5 and 5. are
// numbers), an optional exponent introduced by E or D in either case, or by
// its sign alone (1.5-3); or Inf, Infinity, NaN in any case.
#pragma once

#include <cstdint>

namespace pdos {

bool parse_int(const char* b, const char* e, std::int32_t& v);
// Syntax check only: true when parse_real would succeed.
bool check_real(const char* b, const char* e);
// Correctly rounded; out-of-range values go to +-Infinity, 0 or a subnormal.
bool parse_real(const char* b, const char* e, double& v);
// parse_real without the fast path: every value goes through std::from_chars.
bool parse_real_library(const char* b, const char* e, double& v);

}  // namespace pdos
