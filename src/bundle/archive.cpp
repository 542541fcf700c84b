/*
 * Builds a gzip-compressed tar in a staged file. libarchive produces the bytes and hands them to
 * writeToFile, which passes them to the StagedFile held in State. The order is create, then add
 * for each member, then one commit; without the commit the archive is not put in place under its
 * target name.
 */
#include "bundle/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/safe_file.h"

namespace mavrel::bundle {

struct TarGz::State {
  std::optional<StagedFile> file;
  std::string folder;
  archive* a = nullptr;
  Error writeFailure;  // the file's own error, which libarchive would only call "write failed"

  // Freeing an archive that was not closed can still write through the callback. This body runs
  // before the members are destroyed, so the file is still there.
  ~State() {
    if (a) archive_write_free(a);
  }
  // Needs file to be set, which create does before libarchive is first used.
  Error failure(std::string_view what) const {
    if (writeFailure.failed()) return writeFailure;
    const char* text = a ? archive_error_string(a) : nullptr;
    return Error::format("archive {}: {}: {}", file->target(), what, text ? text : "unknown error");
  }
};

namespace {

la_ssize_t writeToFile(archive*, void* state, const void* buffer, size_t length) {
  auto* s = static_cast<TarGz::State*>(state);
  if (Error e = s->file->write(std::string_view(static_cast<const char*>(buffer), length)); e.failed()) {
    s->writeFailure = e;
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

}  // namespace

TarGz::TarGz(std::unique_ptr<State> s) : s_(std::move(s)) {}
TarGz::TarGz(TarGz&&) noexcept = default;
TarGz::~TarGz() = default;

const std::string& TarGz::target() const { return s_->file->target(); }

Expected<TarGz> TarGz::create(const std::string& target, std::string folder) {
  auto file = StagedFile::create(target);
  if (!file) return file.error();
  auto s = std::make_unique<State>();
  s->file.emplace(std::move(*file));
  s->folder = std::move(folder);
  s->a = archive_write_new();
  // libarchive keeps the raw State pointer given to it below. State therefore lives on the heap,
  // where moving a TarGz leaves its address unchanged.
  if (!s->a) return Error::format("archive {}: out of memory", target);
  // pax for names of any length; gzip for the size a ticket accepts.
  if (archive_write_set_format_pax_restricted(s->a) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(s->a) != ARCHIVE_OK ||
      archive_write_open(s->a, s.get(), nullptr, writeToFile, nullptr) != ARCHIVE_OK)
    return s->failure("cannot start");
  return TarGz(std::move(s));
}

Error TarGz::add(std::string_view name, std::string_view data, std::time_t mtime) {
  archive_entry* e = archive_entry_new();
  if (!e) return Error::format("archive {}: out of memory", target());
  const std::string path = s_->folder + "/" + std::string(name);
  archive_entry_set_pathname(e, path.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0600);
  // The size goes into the tar header ahead of the data, so it must be exact.
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(e, mtime, 0);
  Error err;
  if (archive_write_header(s_->a, e) != ARCHIVE_OK) {
    err = s_->failure(path);
  } else if (!data.empty() &&
             archive_write_data(s_->a, data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) {
    err = s_->failure(path);
  }
  // Both failure paths come through here, so the entry is freed in each case.
  archive_entry_free(e);
  return err;
}

Error TarGz::commit() {
  // Closing writes the end of the archive and the last compressed bytes through the callback, so
  // it must succeed before the file is committed.
  if (archive_write_close(s_->a) != ARCHIVE_OK) return s_->failure("cannot finish");
  return s_->file->commit(0600, Overwrite::Refuse);
}

}  // namespace mavrel::bundle
