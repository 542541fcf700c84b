#pragma once

namespace mavrel::config {

// The texts stamped at build time (-DMAVREL_VERSION, -DMAVREL_UPDATE_URL); empty when not stamped.
const char* builtVersion();
const char* builtUpdateUrl();

}  // namespace mavrel::config
