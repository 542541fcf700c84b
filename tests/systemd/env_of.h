#pragma once
// The environment a test gives the detection and the notifier: the variables
// named, nothing else (EnvLookup, systemd/service_manager.h).
#include <map>
#include <string>

#include "systemd/service_manager.h"

namespace mavrel::systemd {

inline EnvLookup envOf(const std::map<std::string, std::string>& env) {
  return [env](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

}  // namespace mavrel::systemd
