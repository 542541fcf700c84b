#pragma once
// A sign of life from long work on the worker thread (a statement run, a block
// of rows exported), read by the service host's watchdog: a task that keeps
// making such marks is working, one that stops is stuck. A relaxed atomic
// store, cheap enough for every row.
#include <chrono>

namespace mavrel::activity {

void mark();
// The last mark (the epoch of the steady clock before the first).
std::chrono::steady_clock::time_point last();

}  // namespace mavrel::activity
