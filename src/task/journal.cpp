#include "task/journal.h"

namespace mavrel::task {
namespace {
Journal noJournal;
// One task runs at a time, on the loop's thread; the pointer is per thread so
// that a test running tasks on several threads keeps them apart.
thread_local Journal* current = &noJournal;
}  // namespace

Journal& currentJournal() { return *current; }

ScopedJournal::ScopedJournal(Journal& j) : previous_(current) { current = &j; }
ScopedJournal::~ScopedJournal() { current = previous_; }

}  // namespace mavrel::task
