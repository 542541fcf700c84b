/*
 * Receives Unix datagrams on a background thread and keeps them in arrival order for a test to
 * inspect. The reader sleeps in poll on the socket and a pipe; the destructor writes to the pipe
 * to end it. The lock covers only the list, and readers take a copy, so a test's match function
 * runs without holding it.
 */
#include "testing/datagram_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace mavrel::testing {

DatagramListener::DatagramListener(std::string path) : path_(std::move(path)) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path has to be at least one byte shorter than
  // sun_path.
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  // bind fails when a file already exists at the path, which is why it is unlinked first.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::pipe(stopPipe_) != 0)
    throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
  int big = 8 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  reader_ = std::thread([this] {
    std::vector<char> buf(1 << 20);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
      if (n < 0) continue;
      std::string data(buf.data(), static_cast<size_t>(n));
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int passed = -1;
        // The descriptor shares its offset with the sender's, which may stand at the end after
        // writing; rewinding makes the read start at the beginning.
        std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
        ::lseek(passed, 0, SEEK_SET);
        for (ssize_t r; (r = ::read(passed, buf.data(), buf.size())) > 0;)
          data.append(buf.data(), static_cast<size_t>(r));
        ::close(passed);
      }
      std::lock_guard lock(mu_);
      got_.push_back(std::move(data));
    }
  });
}

DatagramListener::~DatagramListener() {
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
  // The reader must be gone before the descriptors it polls are closed.
  if (reader_.joinable()) reader_.join();
  for (int fd : {fd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path_.c_str());
}

std::vector<std::string> DatagramListener::received() const {
  std::lock_guard lock(mu_);
  return got_;
}

bool DatagramListener::waitFor(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The datagrams are checked before the time, so a limit of 0 still looks once.
    for (const auto& d : received()) {
      if (match(d)) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

size_t DatagramListener::count(const std::string& text) const {
  size_t n = 0;
  // Adds 1 per datagram, however often the text occurs in it.
  for (const auto& d : received()) n += d.find(text) != std::string::npos;
  return n;
}

}  // namespace mavrel::testing
