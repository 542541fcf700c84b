#pragma once
// Timing and size limits shared by the transports.
#include <cstdint>

#include "core/duration.h"

namespace mavrel::transport {

inline constexpr Duration defaultBackoffBase = 1s;
inline constexpr Duration defaultBackoffCap = 60s;
inline constexpr Duration defaultPollInterval = 5s;
inline constexpr Duration defaultHeartbeatInterval = 30s;
inline constexpr Duration defaultResultRetryDelay = 5s;
// Every how many failed result submissions a warning is logged.
inline constexpr int defaultResultMaxAttempts = 3;
inline constexpr Duration defaultRetryAfter = 5s;
inline constexpr Duration minimumRetryAfter = 1s;
inline constexpr Duration httpClientTimeout = 30s;
inline constexpr Duration remoteConfigTimeout = 10s;
inline constexpr uint64_t maxBodyBytes = 32ull << 20;  // 33554432
inline constexpr Duration initialReceiveErrorBackoff = 1s;
inline constexpr Duration maxReceiveErrorBackoff = 30s;
inline constexpr Duration tokenRefreshSkew = 300s;

// Bounds of the timing values a server sends. Values beyond them would
// overflow into no pause at all (a busy loop) or stop the agent for good.
inline constexpr Duration minimumServerInterval = 1s;
inline constexpr Duration maximumPollInterval = 10min;
inline constexpr Duration maximumHeartbeatInterval = 10min;
inline constexpr Duration maximumRetryAfter = 10min;
inline constexpr Duration maximumTokenLifetime = 24h;

}  // namespace mavrel::transport
