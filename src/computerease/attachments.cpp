/*
 * Works out where a task's attachment files belong, fetches them over http(s), and registers them
 * as icpoattachment rows. GetDownloadPath turns the connection text and the entity type into a
 * folder; DownloadAttachments takes an empty folder as nothing to do and reports success. Each
 * file then goes through downloadFromUrl, which checks the URL and the file name before it touches
 * the disk. includePOAttachments works on the database alone and needs the order's icpo row to be
 * there already.
 */
#include "computerease/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "computerease/constants.h"
#include "computerease/rows.h"
#include "core/context.h"
#include "core/log.h"
#include "http/client.h"

namespace mavrel::computerease {

Duration attachmentDownloadTimeout = std::chrono::minutes(10);

namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part. The
// result therefore has at least one part, and callers may use back() without a check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

// Returns -1 for anything that is not a hex digit, so callers must test the sign before
// calculating with it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OS error texts in the lower-case style of the rest of the agent's messages.
std::string osError(const std::string& op, const std::string& path, int err) {
  std::string why = std::strerror(err);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return op + " " + path + ": " + why;
}

// A stored name must stay a plain file inside the attachments folder.
bool leavesFolder(std::string_view name) {
  // Tested on the decoded name, so a "%2F" that has become a slash is caught here. A NUL byte is
  // refused because it would cut the name short once it is passed on as a C string.
  return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos || name == "." ||
         name == "..";
}

}  // namespace

Expected<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // The length test comes first so that the two digits are indexed only when they exist. "%4"
      // at the end and "%zz" both fail, and the error quotes at most three characters.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return Error::format("invalid URL escape \"{}\"", s.substr(i, 3));
      }
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Works on the text alone and never looks at the disk, so links are not resolved. "/a/./b//../c"
// becomes "/a/c", "../x" stays as it is, and "/../x" becomes "/x".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view el : split(path, '/')) {
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." removes the element before it, unless that is itself a kept ".." that climbs above
      // the start. With nothing to remove, a relative path keeps the ".." and a rooted one drops
      // it.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!rooted) kept.push_back(el);
      continue;
    }
    kept.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // A relative path that cancels itself out, such as "a/..", becomes "." and not an empty text.
  return out.empty() ? "." : out;
}

std::string joinPath(const std::vector<std::string>& elements) {
  std::string joined;
  bool any = false;
  for (const std::string& e : elements) {
    // Skipping empty elements keeps an empty first one from turning the result into a rooted path.
    // A later element with a leading slash does not start over: "/a" and "/b" give "/a/b".
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? cleanPath(joined) : "";
}

std::string getPathFromDBString(std::string_view dbString) {
  if (dbString.empty()) return "";
  for (std::string_view piece : split(dbString, ';')) {
    // The first piece with exactly one "=" and the key DBQ wins. A value that itself contains "="
    // splits into more than two parts and is passed over, and a blank before the key also prevents
    // a match.
    auto kv = split(piece, '=');
    if (kv.size() == 2 && kv[0] == "DBQ") return std::string(kv[1]);
  }
  return "";
}

std::string GetPOAttachmentsFolder(std::string_view folder) {
  return folder.empty() ? "AutoEmail" : std::string(folder);
}

std::string GetInvoiceAttachmentsFolder(std::string_view folder) {
  return folder.empty() ? "AutoEmail" : std::string(folder);
}

std::string GetDownloadPath(std::string_view dbString, std::string_view entityType,
                            std::string_view defaultPOAttachmentsFolder,
                            std::string_view defaultInvoiceAttachmentsFolder) {
  const std::string dataFolder = getPathFromDBString(dbString);
  if (dataFolder.empty()) {
    log::line("Default CE path not defined, skipping attachments download...");
    return "";
  }
  if (entityType == EntityPurchaseOrder)
    return joinPath({dataFolder, "ic", "po.att", GetPOAttachmentsFolder(defaultPOAttachmentsFolder)});
  if (entityType == EntityInvoice)
    return joinPath({dataFolder, "ap", "vouchers.att", GetInvoiceAttachmentsFolder(defaultInvoiceAttachmentsFolder)});
  return "";
}

Error DownloadAttachments(const std::string& downloadPath, const std::vector<AttachmentFile>& attachments) {
  if (downloadPath.empty()) {
    log::line("Download path not defined, skipping attachments download...");
    return {};
  }
  for (const AttachmentFile& a : attachments) {
    // Files stored before the failing one stay on disk; nothing here removes them.
    if (Error e = downloadFromUrl(downloadPath, a.Id, a.Url)) return e;
  }
  return {};
}

Error downloadFromUrl(const std::string& downloadPath, const std::string& fileID, const std::string& url) {
  // Only http(s) is fetched; refused before any file is made.
  if (Error bad = http::checkURL(url)) {
    log::line("Error while downloading", http::redactURL(url), "-", bad);
    return Error::format("error while downloading {} - {}", http::redactURL(url), bad.text());
  }
  // The file is named after the path's last segment: a presigned URL's query
  // (its signature) belongs neither in a file name nor in a log line.
  auto pieces = split(http::redactURL(url), '/');
  auto decoded = queryUnescape(pieces.back());
  if (!decoded) {
    log::line("error decoding the filename for attachments", decoded.error());
    return Error::wrap("error decoding the filename for attachments: ", decoded.error());
  }
  // The ID in front keeps two attachments with the same last segment apart: ID "17" and the
  // segment "scan%201.pdf" give "17-scan 1.pdf".
  const std::string fileName = fileID + "-" + *decoded;
  if (leavesFolder(fileName)) {
    Error e = Error::format("refusing attachment file name \"{}\": it would leave the attachments folder", fileName);
    log::line(e);
    return e;
  }
  const std::string filePath = joinPath({downloadPath, fileName});
  // Attachment URLs are presigned: their query strings (signatures) stay out of logs and results.
  const std::string shownUrl = http::redactURL(url);
  log::line("Downloading", shownUrl, "to", filePath);

  // Run once before the request, so that a missing or unwritable folder fails without any network
  // exchange, and again after a failed download if the file is gone.
  auto createEmpty = [&]() -> Error {
    int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error::msg(osError("open", filePath, errno));
    ::close(fd);
    return {};
  };
  if (Error e = createEmpty()) {
    log::line("Error while creating downloaded file", filePath, "/", shownUrl, "-", e);
    return Error::format("error while creating downloaded file {}/{} - {}", filePath, shownUrl, e.text());
  }

  // The limit covers this one file; each further attachment gets a new one, so a whole task can
  // wait several times as long.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), attachmentDownloadTimeout);
  http::Request req;
  req.url = url;
  req.responseFile = filePath;
  auto resp = http::send(ctx, req);
  cancel();
  if (!resp) {
    Error e = resp.error();
    if (e.is(Context::deadlineExceededError()))
      e = Error::wrap(fmt::format("download did not finish within {}: ", formatDuration(attachmentDownloadTimeout)), e);
    // The client drops a partial file; the empty file created above stays.
    struct stat st;
    if (::stat(filePath.c_str(), &st) != 0) (void)createEmpty();
    log::line("Error while downloading", shownUrl, "-", e);
    return Error::format("error while downloading {} - {}", shownUrl, e.text());
  }
  struct stat st;
  // The size serves the log line only: if stat fails, 0 is logged and the download still counts as
  // done.
  const long long bytes = ::stat(filePath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  log::line(bytes, "bytes downloaded.");
  return {};
}

Error includePOAttachments(const CEDPurchaseOrder& po, std::vector<int64_t>* added) {
  const Data& data = po.task.Data;
  if (!data.AgentData.EnableAttachments) {
    log::line("Attachments are disabled");
    return {};
  }
  if (data.Attachments.empty()) return {};
  const std::string& poNum = data.Order.PurchaseOrderNumber;

  // Points the order's attachid at its own serialnum. The rows inserted below carry the same
  // number as ownerkey, which ties them to the order.
  auto link = po.dialect.update("icpo")
                  .set({{"attachid", sqlb::Value::column("icpo", "serialnum")}})
                  .where(sqlb::eq("ponum", poNum))
                  .toSQL();
  if (!link) return Error::wrap("unable to make icpo update query:", link.error());
  if (Error e = execQuiet(po.db, *link)) return Error::wrap("unable to make icpo update query:", e);

  const std::string folder = GetPOAttachmentsFolder(data.AgentData.DefaultPOAttachmentsFolder);
  auto serialQuery = po.dialect.from("icpo").select({"serialnum"}).where(sqlb::eq("ponum", poNum)).toSQL();
  if (!serialQuery) return Error::wrap("unable to query database:", serialQuery.error());
  for (size_t i = 0; i < data.Attachments.size(); ++i) {
    const AttachmentFile& a = data.Attachments[i];
    // Read again for each attachment, so rows just inserted count too. With an empty table the
    // maximum is taken as 1 and the first serial is 2.
    auto highest = queryInt64(po.db, "SELECT IFNULL(MAX(serial), 1) FROM icpoattachment");
    if (!highest) {
      if (sql::isNoRows(highest.error())) return Error::msg("unable to find next serial number in icpoattachment");
      return Error::wrap("unable to query database:", highest.error());
    }
    auto owner = queryInt64(po.db, *serialQuery);
    if (!owner) {
      if (sql::isNoRows(owner.error())) return Error::msg("unable to find serial number in icpo");
      return Error::wrap("unable to query database:", owner.error());
    }
    auto insert = po.dialect.insertInto("icpoattachment")
                      .values({
                          {"directory", folder},
                          {"displayname", a.Name},
                          {"folder", 0},
                          {"ownerkey", *owner},
                          {"path", folder + "\\" + a.Id + "-" + a.Name},
                          {"serial", *highest + static_cast<int64_t>(i) + 1},
                          {"type", AttachmentCopyType},
                      })
                      .toSQL();
    if (!insert) return Error::wrap("unable to query database:", insert.error());
    if (Error e = execQuiet(po.db, *insert)) return Error::wrap("unable to query database:", e);
    // Noted only after the insert went through, so the list holds no serial that was never
    // written.
    if (added) added->push_back(*highest + static_cast<int64_t>(i) + 1);
  }
  return {};
}

}  // namespace mavrel::computerease
