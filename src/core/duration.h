#pragma once
#include <chrono>
#include <string>

namespace mavrel {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Compact unit form used in every message: 5s, 1m20s, 5m0s, 1h0m0s, 1.5s,
// 300ms, 1.5µs, 12ns, 0s.
std::string formatDuration(Duration d);

}  // namespace mavrel
