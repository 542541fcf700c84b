/*
 * Works out where a task's attachments go, downloads them there and records them in the database.
 * GetDownloadPath turns the connection text and a folder name into a path, or an empty one that
 * makes DownloadAttachments do nothing. DownloadAttachments opens that folder once and passes the
 * open handle to downloadFromUrl for each file. The database half, registerAttachments, fills an
 * AttachmentRows as it goes, from which attachmentRevert builds the deletes for a failed document.
 * The path checks here work on text alone; links are left to Folder and StagedFile.
 */
#include "computerease/writer/attachments.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "computerease/writer/constants.h"
#include "computerease/writer/limits.h"
#include "computerease/writer/rows.h"
#include "core/context.h"
#include "core/log.h"
#include "core/redact.h"
#include "core/safe_file.h"
#include "http/client.h"

namespace mavrel::computerease {

namespace {

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty text gives one empty piece, so
// back() is valid on the result. The pieces are views into s and must not outlive it.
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

// Returns -1 for anything but a hex digit; queryUnescape tests for that before it combines two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A stored name must stay a plain file inside the attachments folder.
bool leavesFolder(std::string_view name) {
  // A NUL is refused as well, because a C path call would end the name there.
  return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos || name == "." ||
         name == "..";
}

}  // namespace

// The result can hold any byte, '/' and NUL included, so a caller has to check it before using it
// as a file name.
Expected<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // The bounds test comes first and guards the two reads after it: "%4" at the end of the text
      // fails just as "%zz" does. substr clips the quoted escape to what is left.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
        return Error::format("invalid URL escape \"{}\"", s.substr(i, 3));
      }
      // For "%2F" this is 2 * 16 + 15 = 47, the byte '/'.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      // Moves to the second digit; the loop's own step then passes it.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Works on the text without asking the file system: "/srv/ce/../data/" becomes "/srv/data", and
// "a/../../b" becomes "../b".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view el : split(path, '/')) {
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // ".." cancels the name before it. With no name left to cancel, a relative path keeps the
      // ".." and a rooted one drops it, so "/.." stays "/".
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
  // Only a relative path that cancels out, such as "a/..", is empty at this point; a rooted one
  // still has its "/".
  return out.empty() ? "." : out;
}

// Empty elements are skipped before the separator is added, so {"", "ap"} gives "ap" and not the
// rooted "/ap". With nothing to join the result is empty, not ".". A ".." in one element can
// cancel names from an earlier one.
std::string joinPath(const std::vector<std::string>& elements) {
  std::string joined;
  bool any = false;
  for (const std::string& e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? cleanPath(joined) : "";
}

// The first matching entry wins. A piece counts only if it splits into exactly two at '=', so a
// value that itself contains '=' is passed over, and a blank before the key prevents the match.
std::string getPathFromDBString(std::string_view dbString) {
  if (dbString.empty()) return "";
  for (std::string_view piece : split(dbString, ';')) {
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

namespace {

// The folder named by the payload must stay below the attachments root: it
// is a relative path of plain folder names.
bool folderLeavesRoot(std::string_view folder) {
  if (folder.empty()) return false;
  // registerAttachments joins folder and file name with a backslash, so one inside the folder name
  // would add a level to the registered path.
  if (folder.front() == '/' || folder.find('\\') != std::string_view::npos ||
      folder.find('\0') != std::string_view::npos)
    return true;
  // Compares whole elements: "a..b" is accepted, while "a/../b" is refused although it would
  // resolve to a place under the root.
  for (std::string_view el : split(folder, '/'))
    if (el == "..") return true;
  return false;
}

// The separator is added before comparing so that a sibling with the same beginning does not
// match: "/d/po.att2" is not below "/d/po.att". The root "/" already ends in one. Both paths must
// have been cleaned beforehand.
bool below(const std::string& path, const std::string& root) {
  return path == root || path.starts_with(root == "/" ? root : root + "/");
}

}  // namespace

// An empty path is a success that means "no download", so callers must tell it apart from an
// error. With DBQ=/srv/ce/data, a purchase order and the folder "Inbox", the result is
// /srv/ce/data/ic/po.att/Inbox.
Expected<std::string> GetDownloadPath(std::string_view dbString, std::string_view entityType,
                                      std::string_view defaultPOAttachmentsFolder,
                                      std::string_view defaultInvoiceAttachmentsFolder) {
  const std::string dataFolder = getPathFromDBString(dbString);
  if (dataFolder.empty()) {
    log::line("Default CE path not defined, skipping attachments download...");
    return std::string();
  }
  std::string root, folder;
  if (entityType == EntityPurchaseOrder) {
    root = joinPath({dataFolder, "ic", "po.att"});
    folder = GetPOAttachmentsFolder(defaultPOAttachmentsFolder);
  } else if (entityType == EntityInvoice) {
    root = joinPath({dataFolder, "ap", "vouchers.att"});
    folder = GetInvoiceAttachmentsFolder(defaultInvoiceAttachmentsFolder);
  } else {
    return std::string();
  }
  // Must run before the join, because joinPath resolves ".." and the element could no longer be
  // seen afterwards.
  if (folderLeavesRoot(folder)) {
    Error e = Error::format("refusing attachments folder \"{}\": it would leave the attachments folder", folder);
    log::line(e);
    return e;
  }
  std::string path = joinPath({root, folder});
  // Checks the finished path as well as the name. A folder of "." resolves to the root itself,
  // which below accepts.
  if (!below(path, root)) {
    Error e = Error::format("refusing attachments folder \"{}\": it would leave the attachments folder", folder);
    log::line(e);
    return e;
  }
  return path;
}

Expected<Folder> openDownloadFolder(const std::string& dataFolder, const std::string& downloadPath) {
  // The data folder is the administrator's; everything below it may be
  // changed by the users of the share, so no link is followed there.
  const std::string root = cleanPath(dataFolder);
  // A path outside the data folder has no part to split off, so it is opened whole.
  if (!below(downloadPath, root)) return Folder::open(downloadPath);
  std::string_view rest = downloadPath;
  // Cuts the root and the separator after it, leaving for example "ic/po.att/AutoEmail". If both
  // paths are equal there is no separator, and min keeps the cut inside the text, as remove_prefix
  // requires. For "/" the root is itself the separator.
  rest.remove_prefix(root == "/" ? 1 : std::min(downloadPath.size(), root.size() + 1));
  return Folder::open(root, rest);
}

Error DownloadAttachments(const std::string& dataFolder, const std::string& downloadPath,
                          const std::vector<AttachmentFile>& attachments) {
  if (downloadPath.empty()) {
    log::line("Download path not defined, skipping attachments download...");
    return {};
  }
  // Opened even when the list is empty, so a missing folder is an error in that case too. Files
  // completed before a later failure are not removed here.
  auto folder = openDownloadFolder(dataFolder, downloadPath);
  if (!folder) {
    log::line("Error while opening the attachments folder", downloadPath, "-", folder.error());
    return Error::format("error while opening attachments folder {} - {}", downloadPath, folder.error().text());
  }
  for (const AttachmentFile& a : attachments) {
    if (Error e = downloadFromUrl(*folder, a.Id, a.Url); e.failed()) return e;
    // The rows registered later name the files by this path: a folder
    // swapped meanwhile holds the downloads where ComputerEase will not look.
    if (Error moved = folder->checkStillThere(); moved.failed()) {
      log::line("Error while downloading attachments -", moved);
      return Error::format("error while downloading attachments - {}", moved.text());
    }
  }
  return {};
}

namespace {

// Expects the URL without its query, since the same text goes into both the log and the returned
// error.
Error downloadError(const std::string& shownUrl, const Error& cause) {
  log::line("Error while downloading", shownUrl, "-", cause);
  return Error::format("error while downloading {} - {}", shownUrl, cause.text());
}

}  // namespace

Error downloadFromUrl(const Folder& folder, const std::string& fileID, const std::string& url) {
  // Attachment URLs are presigned: their query strings (signatures) stay out of logs and results.
  const std::string shownUrl = withoutQuery(url);
  // Only http(s) is fetched; refused before any file is made.
  if (Error bad = http::checkURL(url); bad.failed()) return downloadError(shownUrl, bad);
  // The file is named after the path's last segment: a presigned URL's query
  // (its signature) belongs neither in a file name nor in a log line.
  auto pieces = split(shownUrl, '/');
  // A last segment "Quote%201.pdf" with the id "7" leads to the file name "7-Quote 1.pdf". A URL
  // ending in '/' gives an empty segment, and the name is then just "7-".
  auto decoded = queryUnescape(pieces.back());
  if (!decoded) {
    log::line("error decoding the filename for attachments", decoded.error());
    return Error::wrap("error decoding the filename for attachments: ", decoded.error());
  }
  const std::string fileName = fileID + "-" + *decoded;
  // Has to follow the decoding and the joining: a "%2F" in the URL or a '/' in fileID shows up as
  // a separator only in the finished name.
  if (leavesFolder(fileName)) {
    Error e = Error::format("refusing attachment file name \"{}\": it would leave the attachments folder", fileName);
    log::line(e);
    return e;
  }
  // Used for messages only; the file itself is created from the open folder and fileName.
  const std::string filePath = folder.path() + "/" + fileName;
  log::line("Downloading", shownUrl, "to", filePath);

  // The body streams into a new private file in the open folder, which takes
  // the target's name only when the download is complete and good: a link
  // planted at the name is replaced, never written through, and a failed
  // download leaves whatever was there before as it was.
  auto staged = StagedFile::create(folder, fileName);
  if (!staged) {
    log::line("Error while creating downloaded file", filePath, "/", shownUrl, "-", staged.error());
    return Error::format("error while creating downloaded file {}/{} - {}", filePath, shownUrl, staged.error().text());
  }

  const uint64_t limit = taskLimits().maxAttachmentBytes;
  const Duration timeout = taskLimits().attachmentDownloadTimeout;
  // Each file gets a fresh context, so the time limit applies per file and not to the whole list.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), timeout);
  http::Request req;
  req.url = url;
  req.maxBodyBytes = limit;
  // Passes each piece straight to the staged file, so the body is not collected here. The lambda
  // borrows staged, which therefore has to outlive the send.
  req.responseSink = [&staged](std::string_view piece) { return staged->write(piece); };
  auto resp = http::send(ctx, req);
  // Called before the result is looked at, so that every return below comes after it.
  cancel();
  if (!resp) {
    Error failure = resp.error();
    if (failure.is(Context::deadlineExceededError()))
      failure = Error::wrap(
          fmt::format("download did not finish within {}: ", formatDuration(timeout)), failure);
    else if (const auto* large = failure.find<http::BodyTooLarge>()) {
      // A large error page is still an error page.
      http::Response refused;
      // Filled in only to borrow statusLine(), which keeps the wording the same as in the status
      // check after a normal answer.
      refused.status = large->status();
      // The size limit cuts off error pages too: an oversized body with status 200 reports the
      // limit, one with status 500 reports the bad status.
      failure = large->status() >= 200 && large->status() <= 299
                    ? Error::format("the file is larger than the limit of {} bytes (setting MaxAttachmentBytes)", limit)
                    : Error::msg("bad status: " + refused.statusLine());
    }
    return downloadError(shownUrl, failure);
  }
  // An error page is not the document: nothing is stored.
  if (resp->status < 200 || resp->status > 299) return downloadError(shownUrl, Error::msg("bad status: " + resp->statusLine()));
  // An empty answer may be a new empty file, never the end of an existing one.
  const Overwrite overwrite = staged->size() == 0 ? Overwrite::Refuse : Overwrite::Allow;
  if (Error e = staged->commit(defaultFileMode(), overwrite); e.failed()) {
    if (overwrite == Overwrite::Refuse)
      return downloadError(shownUrl, Error::format("the answer was empty; the existing file {} is kept", filePath));
    return downloadError(shownUrl, e);
  }
  log::line(static_cast<long long>(staged->size()), "bytes downloaded.");
  return {};
}

// After an error, added still names the rows already inserted, and the caller needs it to undo
// them. The header is linked first, even for an empty list.
Error registerAttachments(WriterSession& s, const AttachmentOwner& owner, const std::vector<AttachmentFile>& files,
                          AttachmentRows& added) {
  const sqlb::Dialect& d = s.dialect();
  // attachid is copied from serialnum inside the same row, so the key need not be read first.
  auto link = d.update(owner.headerTable)
                  .set({{"attachid", sqlb::Value::column(owner.headerTable, "serialnum")}})
                  .where(owner.header)
                  .toSQL();
  const std::string linkFailure = "unable to make " + owner.headerTable + " update query:";
  if (auto changed = s.runCounted(link, Logging::Quiet); !changed) return Error::wrap(linkFailure, changed.error());

  auto ownerQuery = d.from(owner.headerTable).select({"serialnum"}).where(owner.header).toSQL();
  if (!ownerQuery) return Error::wrap("unable to query database:", ownerQuery.error());
  // On an empty table IFNULL gives 1, so the first serial there is 2. The table name goes into the
  // text as it stands and must be a fixed name from the code, not task data.
  const std::string highestQuery = "SELECT IFNULL(MAX(serial), 1) FROM " + owner.attachmentTable;
  for (size_t i = 0; i < files.size(); ++i) {
    const AttachmentFile& a = files[i];
    auto highest = queryInt64(s.db(), highestQuery);
    if (!highest) {
      if (sql::isNoRows(highest.error())) return Error::msg("unable to find next serial number in " + owner.attachmentTable);
      return Error::wrap("unable to query database:", highest.error());
    }
    auto ownerKey = queryInt64(s.db(), *ownerQuery);
    if (!ownerKey) {
      if (sql::isNoRows(ownerKey.error())) return Error::msg("unable to find serial number in " + owner.headerTable);
      return Error::wrap("unable to query database:", ownerKey.error());
    }
    // Each insert raises the maximum that the next pass reads, and i is added on top, so serials
    // have gaps: from a maximum of 10, three files get 11, 13 and 16.
    const int64_t serial = *highest + static_cast<int64_t>(i) + 1;
    auto insert = d.insertInto(owner.attachmentTable)
                      .values({
                          {"directory", owner.folder},
                          {"displayname", a.Name},
                          {"folder", 0},
                          {"ownerkey", *ownerKey},
                          {"path", owner.folder + "\\" + a.Id + "-" + a.Name},
                          {"serial", serial},
                          {"type", AttachmentCopyType},
                      })
                      .toSQL();
    if (auto changed = s.runCounted(insert, Logging::Quiet); !changed)
      return Error::wrap("unable to query database:", changed.error());
    // Recorded only once the insert has succeeded, so a failed one leaves no serial to delete.
    added.ownerKey = *ownerKey;
    added.serials.push_back(serial);
  }
  return {};
}

// Only builds the statements; running them is up to the caller. Each delete matches owner key and
// serial together, so a row of another owner with the same serial stays. With no serials the list
// is empty and the default ownerKey of 0 is not used.
std::vector<RevertStatement> attachmentRevert(const sqlb::Dialect& d, const std::string& attachmentTable,
                                              const AttachmentRows& added) {
  std::vector<RevertStatement> out;
  for (int64_t serial : added.serials) {
    // Integer conditions always render.
    if (auto del = revertDelete(d, attachmentTable, {{"ownerkey", added.ownerKey}, {"serial", serial}}))
      out.push_back(*del);
  }
  return out;
}

// Disabled attachments and an empty list both count as success; the header's attachid and added
// are then left alone.
Error includePOAttachments(WriterSession& s, AttachmentRows& added) {
  const Data& data = s.task().Data;
  if (!data.AgentData.EnableAttachments) {
    log::line("Attachments are disabled");
    return {};
  }
  if (data.Attachments.empty()) return {};
  // The folder goes through the same default as in GetDownloadPath, so rows and files name the
  // same folder as long as both receive the same setting.
  const AttachmentOwner owner{
      .headerTable = "icpo",
      .header = sqlb::eq("ponum", data.Order.PurchaseOrderNumber),
      .attachmentTable = "icpoattachment",
      .folder = GetPOAttachmentsFolder(data.AgentData.DefaultPOAttachmentsFolder),
  };
  return registerAttachments(s, owner, data.Attachments, added);
}

}  // namespace mavrel::computerease
