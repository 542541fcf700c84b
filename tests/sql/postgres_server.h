#pragma once
// A throw-away PostgreSQL server for tests: initdb into a temporary folder,
// listening only on a Unix socket in that folder, stopped and removed at the
// end. Runs the server as the "postgres" account when the tests run as root
// (the server refuses root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"

namespace mavrel::testing {

class PostgresServer {
 public:
  // Empty when the PostgreSQL binaries are missing (tests then skip).
  static std::string binDir();

  PostgresServer() = default;
  ~PostgresServer() { stop(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Empty on success, else what failed (with the server's log).
  std::string start();
  void stop();

  // ODBC connection string of the "postgres" database as the superuser.
  std::string odbcConnectionString() const;

 private:
  std::string run(const std::string& command) const;

  std::string dir() const { return folder_ ? folder_->path() : ""; }

  std::optional<TempDir> folder_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace mavrel::testing

namespace mavrel::testing {
namespace pgdetail {

inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pgdetail

inline std::string PostgresServer::binDir() {
  for (const char* d : {"/usr/lib/postgresql/17/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/15/bin"}) {
    if (std::filesystem::exists(std::string(d) + "/initdb") && std::filesystem::exists(std::string(d) + "/pg_ctl")) {
      return d;
    }
  }
  return "";
}

inline std::string PostgresServer::run(const std::string& command) const {
  std::string full = command;
  if (::geteuid() == 0) full = "runuser -u postgres -- " + command;
  full += " >>" + dir() + "/commands.log 2>&1";
  int rc = std::system(full.c_str());
  if (rc != 0) return "command failed (" + std::to_string(rc) + "): " + command + "\n" + pgdetail::readFile(dir() + "/commands.log");
  return "";
}

inline std::string PostgresServer::start() {
  std::string bin = binDir();
  if (bin.empty()) return "PostgreSQL binaries not found";
  try {
    // Not under $TMPDIR: tests point that at private folders the server's account cannot enter.
    folder_.emplace("pg", "/tmp");
  } catch (const std::exception& e) {
    return e.what();
  }
  if (::geteuid() == 0) {
    passwd* pw = ::getpwnam("postgres");
    if (!pw) return "running as root and there is no postgres account";
    if (::chown(dir().c_str(), pw->pw_uid, pw->pw_gid) != 0) return "chown failed";
  }
  port_ = pgdetail::freePort();
  if (std::string e = run(bin + "/initdb -D " + dir() + "/data -U postgres -A trust -E UTF8 --locale=C --no-sync");
      !e.empty()) {
    return e;
  }
  std::string opts = "-k " + dir() + " -p " + std::to_string(port_) + " -c listen_addresses='' -c fsync=off -c TimeZone=UTC";
  if (std::string e = run(bin + "/pg_ctl -D " + dir() + "/data -l " + dir() + "/server.log -w -t 60 -o \"" + opts + "\" start");
      !e.empty()) {
    return e + pgdetail::readFile(dir() + "/server.log");
  }
  running_ = true;
  return "";
}

inline void PostgresServer::stop() {
  if (running_) {
    run(binDir() + "/pg_ctl -D " + dir() + "/data -m immediate -w stop");
    running_ = false;
  }
  folder_.reset();
}

inline std::string PostgresServer::odbcConnectionString() const {
  return "Driver=PostgreSQL Unicode;Servername=" + dir() + ";Port=" + std::to_string(port_) +
         ";Database=postgres;Username=postgres";
}

}  // namespace mavrel::testing
