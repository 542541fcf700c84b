#include <cstdio>
#include <cstdlib>

#include "app/cli.h"
#include "core/log.h"
#include "service/host.h"
#include "systemd/service_manager.h"

int main(int argc, char** argv) {
  int code = mavrel::app::runCommandLine(argc, argv);
  if (code < 0) {
    // Under systemd standard error is the journal: each line carries its level.
    mavrel::log::setPriorityPrefixes(mavrel::systemd::StderrIsJournal());
    code = mavrel::service::Main();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The worker and scheduler threads are still running: end without unwinding them.
  std::_Exit(code);
}
