#pragma once
// Streams a gzip-compressed build: inflates it piece by piece into a sink
// while computing the SHA-256 digest of the inflated bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/expected.h"

namespace mavrel::updater {

using Digest = std::array<unsigned char, 32>;
// Takes the next inflated piece; an error stops the inflation and is returned.
// Far above any real build of the agent.
inline constexpr uint64_t kMaxInflatedBytes = 512ull << 20;

using ByteSink = std::function<Error(const unsigned char* data, size_t size)>;

// Accepts one or more concatenated gzip members, like gunzip does. Errors:
// a damaged or truncated stream, more than `maxOutput` inflated bytes (a
// small stream can inflate to any size), or the sink's own error.
Expected<Digest> gunzipWithDigest(std::string_view gz, const ByteSink& sink, uint64_t maxOutput = kMaxInflatedBytes);

Digest sha256(std::string_view data);

}  // namespace mavrel::updater
