#include "task/sql_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "config/config.h"
#include "task/csv_export.h"
#include "task/db_cache.h"
#include "task/export_stats.h"

namespace mavrel::task {

namespace {

Result succeeded(const Task& t) {
  Result r;
  r.Id = t.Id;
  r.Result = kSuccess;
  return r;
}

// The client's pool. An empty client list or an entry without database
// settings is reported as such rather than handed to a driver.
Expected<std::shared_ptr<sql::DB>> clientDB(const Runtime& rt, const Task& t) {
  const config::ClientConfig* c = rt.clientConfig(t.ClientId);
  if (!c) return Error::msg("no client database configured: ClientConfigs is empty");
  for (auto [value, name] : {std::pair{&c->DBDriver, "DBDriver"}, std::pair{&c->DBString, "DBString"}}) {
    if (config::str(*value).empty()) {
      return Error::format("client database settings incomplete: missing {} for client {:?}", name, t.ClientId);
    }
  }
  return getDB(rt.openDatabase, *c->DBDriver, *c->DBString);
}

Error sysError(const char* op, const std::string& path) {
  return Error::format("{} {}: {}", op, path, std::strerror(errno));
}

Result runQuery(const Runtime& rt, const Task& t, const SerializerConfig& csv) {
  auto db = clientDB(rt, t);
  if (!db) return t.NewFailedTask(db.error().text());

  auto rows = (*db)->query(t.Command);
  if (!rows) return t.NewFailedTask(rows.error().text());
  int64_t rowCount = 0;
  auto file = serializer(**rows, csv, &rowCount);
  rows->reset();  // the result set (and its connection) is released before the upload
  if (!file) return t.NewFailedTask(file.error().text());

  // The export holds client data: it is removed on every path from here on.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error e = sysError("open", *file);
    std::fprintf(stderr, "Failed to re-open file:%s\n", e.text().c_str());
    ::unlink(file->c_str());
    return t.NewFailedTask(e.text());
  }
  struct stat st {};
  ExportStats stats{rowCount, ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0};
  noteExport(stats);
  Error uploaded = rt.uploadExport(*file, t.UploadUrl);
  stats.upload = uploaded.ok() ? Upload::Stored : Upload::Failed;
  noteExport(stats);
  if (Error e = std::move(uploaded); e.failed()) {
    ::close(fd);
    ::unlink(file->c_str());
    return t.NewFailedTask(e.text());
  }
  if (::close(fd) != 0) {
    Error e = sysError("close", *file);
    ::unlink(file->c_str());
    return t.NewFailedTask(e.text());
  }
  if (::unlink(file->c_str()) != 0) return t.NewFailedTask(sysError("remove", *file).text());
  return succeeded(t);
}

Result runInsert(const Runtime& rt, const Task& t) {
  auto db = clientDB(rt, t);
  if (!db) return t.NewFailedTask(db.error().text());
  // One batch, no transaction of ours: the text commits or fails as the database runs it.
  auto n = (*db)->exec(t.Command);
  if (!n) return t.NewFailedTask(n.error().text());
  return succeeded(t);
}

}  // namespace

Result query(const Runtime& rt, const Task& task, const SerializerConfig& csv) {
  try {
    return runQuery(rt, task, csv);
  } catch (const std::exception& e) {
    return task.NewFailedTask(e.what());
  }
}

Result insert(const Runtime& rt, const Task& task) {
  try {
    return runInsert(rt, task);
  } catch (const std::exception& e) {
    return task.NewFailedTask(e.what());
  }
}

}  // namespace mavrel::task
