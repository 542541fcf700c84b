#include "http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/redact.h"

namespace mavrel::http {
namespace {

void globalInit() {
  // curl_global_init is not thread-safe itself; a function-local static runs it once.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// Idle multi handles are kept so that their connection caches let the next
// exchange reuse a keep-alive connection (and a TLS session) to the same host.
class MultiPool {
 public:
  CURLM* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void give(CURLM* m) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }
  ~MultiPool() {
    for (CURLM* m : idle_) curl_multi_cleanup(m);
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

MultiPool& multiPool() {
  static MultiPool pool;
  return pool;
}

// Everything the curl callbacks of one exchange touch.
struct Transfer {
  // request body source
  const std::string* body = nullptr;
  size_t bodyPos = 0;
  FILE* bodyFile = nullptr;
  // response
  Response* resp = nullptr;
  FILE* outFile = nullptr;
  const std::function<Error(std::string_view)>* sink = nullptr;
  Error sinkError;
  uint64_t received = 0;
  uint64_t limit = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

size_t readBody(char* buf, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t want = size * n;
  if (t->bodyFile) {
    size_t got = fread(buf, 1, want, t->bodyFile);
    if (got == 0 && ferror(t->bodyFile)) return CURL_READFUNC_ABORT;
    return got;
  }
  if (!t->body) return 0;
  size_t left = t->body->size() - t->bodyPos;
  size_t k = std::min(left, want);
  std::memcpy(buf, t->body->data() + t->bodyPos, k);
  t->bodyPos += k;
  return k;
}

// Lets libcurl rewind the body when it must send it again (redirects, auth).
int seekBody(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (t->bodyFile) return fseeko(t->bodyFile, offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  if (!t->body || offset < 0 || static_cast<size_t>(offset) > t->body->size()) return CURL_SEEKFUNC_FAIL;
  t->bodyPos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t writeBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  t->received += len;
  if (t->limit > 0 && t->received > t->limit) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  if (t->outFile) {
    if (fwrite(data, 1, len, t->outFile) != len) {
      t->writeFailed = true;
      return 0;
    }
    return len;
  }
  if (t->sink) {
    t->sinkError = (*t->sink)(std::string_view(data, len));
    return t->sinkError.failed() ? 0 : len;
  }
  t->resp->body.append(data, len);
  return len;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t readHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): forget the previous headers.
    t->resp->headers.clear();
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->resp->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

constexpr const char* kAllowedProtocols = "http,https";

// The scheme a URL names explicitly ("file" for "file:///x"), lower case;
// empty when it names none.
std::string explicitScheme(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= ' ') url.remove_prefix(1);
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  // "host:8080/x" names a port, not a scheme.
  if (colon + 1 < url.size() && std::isdigit(static_cast<unsigned char>(url[colon + 1]))) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// A task or the cloud names the URLs; anything but http(s) (file, ftp,
// gopher, dict...) would let it read or write local files or reach other services.
Error schemeError(const std::string& url) {
  std::string scheme = explicitScheme(url);
  if (scheme.empty() || scheme == "http" || scheme == "https") return {};
  return Error::format("unsupported URL scheme \"{}\" (only http and https are allowed)", scheme);
}

std::string methodTitle(const std::string& m) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    s += i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

void skipLibcryptoErrorTexts() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr); }

std::string BodyTooLarge::text() const { return fmt::format("response body exceeds the limit of {} bytes", limit_); }

Expected<Response> send(const Context& ctx, const Request& req) {
  globalInit();
  if (ctx.done()) return ctx.err();

  const std::string where = fmt::format("{} \"{}\"", methodTitle(req.method), withoutQuery(req.url));
  if (Error bad = schemeError(req.url); bad.failed()) return Error::wrap(where + ": ", bad);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error::msg(where + ": cannot create a curl handle");
  CURL* e = easy.get();

  Response resp;
  Transfer t;
  t.resp = &resp;
  t.limit = req.maxBodyBytes;

  std::unique_ptr<FILE, FileCloser> inFile;
  curl_off_t bodyLen = static_cast<curl_off_t>(req.body.size());
  if (!req.bodyFile.empty()) {
    inFile.reset(fopen(req.bodyFile.c_str(), "rb"));
    if (!inFile) return Error::format("{}: open {}: {}", where, req.bodyFile, std::strerror(errno));
    if (fseeko(inFile.get(), 0, SEEK_END) != 0) return Error::format("{}: size of {}", where, req.bodyFile);
    bodyLen = ftello(inFile.get());
    fseeko(inFile.get(), 0, SEEK_SET);
    t.bodyFile = inFile.get();
  } else {
    t.body = &req.body;
  }
  const bool hasBody = !req.bodyFile.empty() || !req.body.empty();

  std::unique_ptr<FILE, FileCloser> outFile;
  if (!req.responseFile.empty()) {
    outFile.reset(fopen(req.responseFile.c_str(), "wb"));
    if (!outFile) return Error::format("{}: create {}: {}", where, req.responseFile, std::strerror(errno));
    t.outFile = outFile.get();
  } else if (req.responseSink) {
    t.sink = &req.responseSink;
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(e, CURLOPT_READDATA, &t);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekBody);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  if (req.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }
  // A peer that stops sending (or a path that silently drops the connection)
  // must not hold a transfer without a time limit forever.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, req.stallLimit.count())));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  if (req.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  if (req.maxBodyBytes > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBodyBytes));

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, bodyLen);
    // libcurl's SigV4 signing hashes the payload only when it is given as
    // POSTFIELDS; a streamed body would be signed as empty.
    if (!req.awsSigV4.empty() && req.bodyFile.empty()) curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  } else if (req.method == "PUT" || hasBody) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, bodyLen);
    if (req.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& h) {
    curl_slist* n = curl_slist_append(headers.get(), h.c_str());
    if (n) {
      headers.release();
      headers.reset(n);
    }
  };
  for (const auto& [k, v] : req.headers) addHeader(v.empty() ? k + ";" : k + ": " + v);
  // No "Expect: 100-continue" round trip before bodies: servers that ignore it cost a one-second stall.
  // Not for signed requests: libcurl would sign the removal as an empty header
  // that is never sent. (libcurl asks for 100-continue only above 1 MiB.)
  if (req.awsSigV4.empty()) addHeader("Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  std::string userpwd;
  if (!req.awsSigV4.empty()) {
    userpwd = req.awsKey + ":" + req.awsSecret;
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, req.awsSigV4.c_str());
    curl_easy_setopt(e, CURLOPT_USERPWD, userpwd.c_str());
  }

  CURLM* multi = multiPool().take();
  if (!multi) return Error::msg(where + ": cannot create a curl multi handle");
  curl_multi_add_handle(multi, e);
  // Wakes the poll below as soon as the context is cancelled.
  Subscription wake = ctx.onDone([multi] { curl_multi_wakeup(multi); });

  CURLcode result = CURLE_OK;
  bool finished = false;
  Error ctxErr;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      finished = true;
      fmt::format_to_n(errbuf, sizeof errbuf - 1, "{}", curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.done()) {
      ctxErr = ctx.err();
      break;
    }
    // The context's end wakes the poll (see `wake` above); the timeout only
    // bounds a missed wake-up.
    curl_multi_poll(multi, nullptr, 0, 500, nullptr);
  }
  wake.reset();
  curl_multi_remove_handle(multi, e);
  multiPool().give(multi);

  auto dropOutput = [&] {
    if (outFile) {
      outFile.reset();
      std::remove(req.responseFile.c_str());
    }
  };
  if (ctxErr.failed()) {
    dropOutput();
    return ctxErr;
  }
  if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    dropOutput();
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    return Error::wrap(where + ": ", Error(std::make_shared<BodyTooLarge>(req.maxBodyBytes, static_cast<int>(code))));
  }
  if (t.sinkError.failed()) return Error::wrap(where + ": ", t.sinkError);
  if (t.writeFailed) {
    dropOutput();
    return Error::format("{}: write {}: {}", where, req.responseFile, std::strerror(errno));
  }
  if (result != CURLE_OK) {
    dropOutput();
    // curl's short text for the kind of failure, then its detail unless the detail already names it.
    std::string detail = errbuf;
    std::string text = curl_easy_strerror(result);
    if (detail.find(text) != std::string::npos) text = detail;
    else if (!detail.empty()) text += ": " + detail;
    return Error::format("{}: {}", where, text);
  }
  if (outFile && fflush(outFile.get()) != 0) {
    dropOutput();
    return Error::format("{}: write {}: {}", where, req.responseFile, std::strerror(errno));
  }

  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  resp.status = static_cast<int>(code);
  resp.reason = reasonPhrase(resp.status);
  return resp;
}

std::string reasonPhrase(int status) {
  static const std::map<int, const char*> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = phrases.find(status);
  return it == phrases.end() ? std::string() : std::string(it->second);
}

std::string Response::statusLine() const {
  std::string phrase = reason.empty() ? reasonPhrase(status) : reason;
  return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + phrase;
}

std::optional<std::string> Response::header(std::string_view name) const {
  auto eq = [&](const std::string& k) {
    return k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const auto& [k, v] : headers)
    if (eq(k)) return v;
  return std::nullopt;
}

namespace {
// application/x-www-form-urlencoded: unreserved bytes stay, blanks become '+', the rest %XX.
std::string formEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text) {
  // strptime reads English day and month names in the C locale the agent runs in.
  static const char* const layouts[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %d %H:%M:%S %Y",       // asctime (day padded with a blank)
  };
  std::string s(text);
  for (const char* layout : layouts) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), layout, &tm);
    if (!end || *end != '\0') continue;
    time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1)) continue;
    return std::chrono::sys_seconds(std::chrono::seconds(t));
  }
  return std::nullopt;
}

Error checkURL(const std::string& url) {
  globalInit();
  CURLU* u = curl_url();
  if (!u) return Error::msg("cannot parse URLs");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) scheme = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error::format("parse \"{}\": {}", withoutQuery(url), curl_url_strerror(rc));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return Error::format("parse \"{}\": unsupported URL scheme \"{}\" (only http and https are allowed)",
                         withoutQuery(url), scheme);
  }
  return {};
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += formEscape(k);
    out += '=';
    out += formEscape(v);
  }
  return out;
}

}  // namespace mavrel::http
