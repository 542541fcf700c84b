#pragma once
// Sets the process's time zone (TZ) for the life of the object and puts the
// previous setting back when it ends, also when a failed ASSERT_ leaves the
// scope early. Not for tests that run threads reading the zone meanwhile.
#include <optional>
#include <string>

namespace mavrel::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;  // none: TZ was not set
};

}  // namespace mavrel::testing
