/*
 * Returns the three texts compiled into the program through the MAVREL_ macros.
 */
#include "config/build_info.h"

namespace mavrel::config {

const char* builtVersion() { return MAVREL_VERSION; }
const char* builtUpdateUrl() { return MAVREL_UPDATE_URL; }
const char* builtUpdatePublicKey() { return MAVREL_UPDATE_PUBKEY; }

}  // namespace mavrel::config
