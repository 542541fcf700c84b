#include "updater/updater.h"

#include <chrono>
#include <thread>

#include "core/log.h"

namespace mavrel::updater {

// Built by the self-update work; until then no check is made.
void Update(const Action&) { log::line("Updates are not supported by this build yet"); }

void StartScheduler(const Action&) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace mavrel::updater
