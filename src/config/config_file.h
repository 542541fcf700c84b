#pragma once
// config.yml read as YAML, for the loader and for the strict inspection of the
// check, so that both say the same about a file they cannot use.
#include <yaml-cpp/yaml.h>

#include <string>

#include "core/error.h"

namespace mavrel::config {

// The file's document. When it cannot be used the node is null and `failure`
// says why: "config file <path>: cannot be read: <reason>" ("Permission
// denied"), or the YAML problem with its place (yamlErrorText).
YAML::Node readConfigYaml(const std::string& path, Error& failure);

}  // namespace mavrel::config
