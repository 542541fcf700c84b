#pragma once
// Captures the log and standard output channels for the life of the object.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace mavrel::testing {

class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  // Log lines without their date prefix, and standard output texts.
  std::vector<std::string> logLines() const;
  std::vector<std::string> outLines() const;
  std::string logText() const;
  std::string outText() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> log_, out_;
  log::Sink prevLog_, prevOut_;
};

}  // namespace mavrel::testing
