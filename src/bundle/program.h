#pragma once
// Asking another program (systemctl, journalctl, the agent's own commands)
// and keeping what it printed, without letting it hold the bundle up: a
// program still running at its time limit is killed with its whole process
// group, and what it printed so far is kept.
//
// The program is found on PATH when its name has no "/", runs with this
// process's environment, reads /dev/null, and writes standard output and
// standard error into the same pipe, in the order it wrote them. Blocks the
// calling thread until the program ends or is killed.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/expected.h"

namespace mavrel::bundle {

struct ProgramOutput {
  std::string text;       // standard output and standard error, at most maxBytes
  int status = 0;         // the exit status; 128 + the signal that ended it
  bool timedOut = false;  // killed at the time limit
  bool cut = false;       // printed more than maxBytes; the rest was read and dropped
};

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
  size_t maxBytes = 16u << 20;
};

// Errors: "<program>: not found" when there is no such program on PATH (or
// at its path), else "<program>: cannot start: <reason>".
Expected<ProgramOutput> runProgram(const ProgramRun& run);

}  // namespace mavrel::bundle
