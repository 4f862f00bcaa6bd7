#pragma once

// The float values that are not numbers, which the widgets' inputs must survive.

#include <limits>

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
