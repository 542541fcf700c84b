// A loopback upload target for the export benchmarks: answers every PUT with
// 200 after reading the body and throwing it away, so that both sides of a
// comparison pay the same transfer and none pays for storing it.
//   put_sink   (prints the port it listens on, then serves until killed)
#include <httplib.h>

#include <cstdio>

int main() {
  httplib::Server srv;
  srv.Put(".*", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& body) {
    size_t total = 0;
    body([&](const char*, size_t n) {
      total += n;
      return true;
    });
    res.set_content(std::to_string(total), "text/plain");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  return srv.listen_after_bind() ? 0 : 1;
}
