/*
 * Implements the helpers and the local update server behind the updater tests. SetUp writes an old
 * executable, installs one handler for all GET paths, starts the server and points the options at
 * both. Tests then fill a route table through serve() and its two shortcuts; the handler answers
 * from that table, or with 404, and records each path for requests(). The table and the record are
 * shared with the server's threads, so both are used under mu_.
 */
#include "update_fixture.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

namespace mavrel::updater {

std::string gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // format.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A lone byte 0xff gives n = 0xff0000, whose digits 63 and 48 with two pads make "/w==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

void UpdateTest::SetUp() {
  exe_ = dir_ / "agent";
  writeFile(exe_, "old build");
  std::filesystem::permissions(exe_, std::filesystem::perms(0755));

  server_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Recorded before the lookup, so requests answered with 404 count too.
    requests_.push_back(req.path);
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
      res.status = 404;
      res.set_content("404 page not found", "text/plain");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/octet-stream");
  });
  // One request per connection: an idle kept-alive connection would hold stop() for seconds.
  server_.srv.set_keep_alive_max_count(1);
  server_.start();

  opts_.version = "v1.0.0";
  opts_.baseUrl = server_.url("/");
  opts_.executable = exe_.string();
  // Records the status and returns, so the test process survives to check it.
  opts_.exit = [this](int code) { exits_.push_back(code); };
}

// mu_, routes_ and requests_ are destroyed before server_, so the server must stop before a
// handler could use them.
void UpdateTest::TearDown() { server_.stop(); }

void UpdateTest::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  routes_[path] = {status, std::move(body)};
}

void UpdateTest::serveManifest(const std::string& version, std::string_view digest) {
  serve(manifestPath(), R"({"Version":")" + version + R"(","Sha256":")" + base64(digest) + R"("})");
}

void UpdateTest::serveBuild(const std::string& version, std::string_view gz) { serve(buildPath(version), std::string(gz)); }

std::vector<std::string> UpdateTest::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace mavrel::updater
