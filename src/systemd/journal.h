#pragma once
// The journal's native protocol (systemd.journal-fields(7), "Native Journal
// Protocol"), spoken directly: one datagram per entry to
// /run/systemd/journal/socket holding the fields as "NAME=value\n", or, for a
// value with a line feed, "NAME\n" + its length as 64-bit little endian +
// the bytes + "\n". An entry too big for a datagram goes as a sealed memfd
// passed with SCM_RIGHTS, as the protocol allows.
//
// Thread-safe: the socket is made once and each entry is one sendmsg().
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace mavrel::systemd {

inline constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// The datagram for one entry: PRIORITY (syslog level, 0-7), SYSLOG_IDENTIFIER, MESSAGE.
std::string journalEntry(int priority, std::string_view identifier, std::string_view message);

class JournalWriter {
 public:
  explicit JournalWriter(std::string identifier, std::string socketPath = kJournalSocket);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Errors: "journal socket <path>: <reason>".
  Error write(int priority, std::string_view message);

 private:
  Error sendPassingFd(const std::string& entry);

  std::string identifier_, path_;
  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace mavrel::systemd
