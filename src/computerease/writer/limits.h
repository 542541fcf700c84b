#pragma once
// Bounds of one ComputerEase task, so that a task at the transport's size
// limit cannot take the memory or the disk of the small machine the agent
// runs on. Set once at start from the configuration (`setTaskLimits`) and
// read-only afterwards; tests replace `taskLimits()` with a ScopedOverride.
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "core/duration.h"

namespace mavrel::computerease {

struct TaskLimits {
  // Largest attachment stored; a larger body fails the task.
  uint64_t maxAttachmentBytes = 100ull << 20;
  // Most lines in one list of a document (order items, invoice items,
  // change order added or modified items, version snapshots).
  size_t maxDocumentLines = 10000;
  // Most attachments one task may name.
  size_t maxTaskAttachments = 100;
  // Longest wait for one attachment file; its expiry fails the download (and
  // the task). Not a setting.
  Duration attachmentDownloadTimeout = std::chrono::minutes(10);
};

// The limits in force (the defaults until setTaskLimits).
TaskLimits& taskLimits();
void setTaskLimits(const TaskLimits& limits);

// The limits the configuration names (MaxAttachmentBytes, MaxDocumentLines,
// MaxTaskAttachments). A value that is not a whole number from 1 up is
// ignored with a log line and the default stays (it must not stop the agent).
TaskLimits taskLimitsFrom(const config::Config& cfg);

}  // namespace mavrel::computerease
