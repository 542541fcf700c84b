/*
 * Encodes a log entry as journal fields and sends it as one datagram to a Unix socket. write()
 * builds the bytes, then under mu_ opens the socket on first use and tries a plain sendto(). When
 * the kernel finds the entry too large, sendPassingFd() puts the same bytes in a memfd and sends
 * its descriptor instead. Both ways use fd_, which stays open until the destructor.
 */
#include "systemd/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mavrel::systemd {
namespace {

// A line feed would end the "=" form early, so such a value carries its length: "a\nb" is preceded
// by the byte 03 and seven 00. The closing line feed is not counted.
void addField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  if (value.find('\n') == std::string_view::npos) {
    out += '=';
    out.append(value);
  } else {
    out += '\n';
    uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    out.append(value);
  }
  out += '\n';
}

sockaddr_un addressOf(const std::string& path, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  // The length counts the terminating NUL: on Linux the 27 characters of the default path give 2 +
  // 27 + 1 = 30.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::min(path.size(), sizeof addr.sun_path - 1) + 1);
  return addr;
}

}  // namespace

std::string journalEntry(int priority, std::string_view identifier, std::string_view message) {
  std::string out;
  addField(out, "PRIORITY", std::to_string(priority));
  addField(out, "SYSLOG_IDENTIFIER", identifier);
  addField(out, "MESSAGE", message);
  return out;
}

JournalWriter::JournalWriter(std::string identifier, std::string socketPath)
    : identifier_(std::move(identifier)), path_(std::move(socketPath)) {}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Error JournalWriter::write(int priority, std::string_view message) {
  const std::string entry = journalEntry(priority, identifier_, message);
  std::lock_guard lock(mu_);
  // A failed socket() leaves fd_ negative, so the next call tries again.
  if (fd_ < 0) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Error::format("journal socket {}: {}", path_, std::strerror(errno));
  }
  socklen_t len = 0;
  sockaddr_un addr = addressOf(path_, len);
  if (::sendto(fd_, entry.data(), entry.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) >= 0) return {};
  if (errno == EMSGSIZE || errno == ENOBUFS) return sendPassingFd(entry);
  return Error::format("journal socket {}: {}", path_, std::strerror(errno));
}

// Expects mu_ held and fd_ open, as write() leaves them.
Error JournalWriter::sendPassingFd(const std::string& entry) {
  // Without MFD_ALLOW_SEALING the seals below would be refused. They follow the write loop because
  // F_SEAL_WRITE forbids further writes.
  int mem = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return Error::format("journal socket {}: memfd: {}", path_, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{mem};
  for (size_t done = 0; done < entry.size();) {
    ssize_t n = ::write(mem, entry.data() + done, entry.size() - done);
    if (n < 0) return Error::format("journal socket {}: memfd: {}", path_, std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  // journald accepts only a sealed memfd: the entry cannot change under it.
  if (::fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0)
    return Error::format("journal socket {}: memfd seal: {}", path_, std::strerror(errno));
  socklen_t len = 0;
  sockaddr_un addr = addressOf(path_, len);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = len;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // CMSG_FIRSTHDR reads msg_control and msg_controllen, so both must be set before it.
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &mem, sizeof(int));
  if (::sendmsg(fd_, &msg, MSG_NOSIGNAL) < 0)
    return Error::format("journal socket {}: {}", path_, std::strerror(errno));
  return {};
}

}  // namespace mavrel::systemd
