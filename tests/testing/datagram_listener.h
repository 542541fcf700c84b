#pragma once
// A Unix datagram socket in a test's folder standing in for the service
// manager's notification socket or the journal's native socket: it keeps
// every datagram it receives (and the contents of a file descriptor passed
// with one, as the journal gets an oversized entry).
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mavrel::testing {

class DatagramListener {
 public:
  explicit DatagramListener(std::string path);
  ~DatagramListener();
  DatagramListener(const DatagramListener&) = delete;
  DatagramListener& operator=(const DatagramListener&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> received() const;
  // Waits up to `limit` for a datagram for which `match` holds; true when one came.
  bool waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) const;
  // How many datagrams hold `text`.
  size_t count(const std::string& text) const;

 private:
  std::string path_;
  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<std::string> got_;
  std::thread reader_;
};

}  // namespace mavrel::testing
