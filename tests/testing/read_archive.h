#pragma once
// The members of a .tar.gz as libarchive's reader sees them, for the tests of
// the support bundle. Header-only: only the tests that read archives link
// libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <string>

namespace mavrel::testing {

struct ArchiveMember {
  std::string data;
  int mode = 0;  // permission bits
};

// Path -> member; empty when the file is no readable .tar.gz (`error` says why).
inline std::map<std::string, ArchiveMember> readTarGz(const std::string& path, std::string* error = nullptr) {
  std::map<std::string, ArchiveMember> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    if (error) *error = archive_error_string(a) ? archive_error_string(a) : "cannot open";
    archive_read_free(a);
    return out;
  }
  archive_entry* e = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    ArchiveMember m;
    m.mode = archive_entry_perm(e);
    char buf[65536];
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) m.data.append(buf, static_cast<size_t>(n));
    out[archive_entry_pathname(e)] = std::move(m);
  }
  if (rc != ARCHIVE_EOF && error) *error = archive_error_string(a) ? archive_error_string(a) : "read error";
  archive_read_free(a);
  return out;
}

}  // namespace mavrel::testing
