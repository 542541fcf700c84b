/*
 * Puts its own sinks in place of the log and output channels and keeps what passes through them in
 * memory until the destructor puts the earlier sinks back. One lock guards both lists, so a test
 * can read them while other threads write.
 */
#include "testing/capture.h"

namespace mavrel::testing {

CaptureOutput::CaptureOutput() {
  prevLog_ = log::setLogSink([this](std::string_view s) {
    std::lock_guard lock(mu_);
    // Drop "YYYY/MM/DD HH:MM:SS " and the line end.
    std::string line(s.size() >= 20 ? s.substr(20) : s);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    log_.push_back(std::move(line));
  });
  prevOut_ = log::setOutSink([this](std::string_view s) {
    std::lock_guard lock(mu_);
    out_.emplace_back(s);
  });
}

// Nested captures must end in reverse order, or the sink of an ended one is put back.
CaptureOutput::~CaptureOutput() {
  log::setLogSink(prevLog_);
  log::setOutSink(prevOut_);
}

std::vector<std::string> CaptureOutput::logLines() const {
  std::lock_guard lock(mu_);
  return log_;
}
std::vector<std::string> CaptureOutput::outLines() const {
  std::lock_guard lock(mu_);
  return out_;
}
std::string CaptureOutput::logText() const {
  std::string s;
  for (auto& l : logLines()) s += l + "\n";
  return s;
}
std::string CaptureOutput::outText() const {
  std::string s;
  for (auto& l : outLines()) s += l;
  return s;
}

}  // namespace mavrel::testing
