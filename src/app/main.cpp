#include <cstdio>
#include <cstdlib>

#include "service/host.h"

int main() {
  int code = mavrel::service::Main();
  std::fflush(stdout);
  std::fflush(stderr);
  // The worker and scheduler threads are still running: end without unwinding them.
  std::_Exit(code);
}
