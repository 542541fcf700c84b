#pragma once
// Attachment files of purchase orders and invoices. `Insert` downloads them
// into the ComputerEase data folder (the DBQ entry of the connection text)
// before any row is written; the PO writer then registers them in
// icpoattachment with `includePOAttachments` (the invoice writer has its own
// registration in apvoucherattachment).
#include <string>
#include <string_view>
#include <vector>

#include "computerease/writer/payload.h"
#include "computerease/writer/writer_session.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/expected.h"
#include "core/safe_file.h"

namespace mavrel::computerease {

// The DBQ value of a connection text ("Driver=...;DBQ=/srv/ce/data;UID=a");
// empty when there is none. The key is matched exactly (upper case).
std::string getPathFromDBString(std::string_view dbString);
// The configured folder name, or "AutoEmail".
std::string GetPOAttachmentsFolder(std::string_view defaultPOAttachmentsFolder);
std::string GetInvoiceAttachmentsFolder(std::string_view defaultInvoiceAttachmentsFolder);
// <data>/ic/po.att/<folder> for purchase orders, <data>/ap/vouchers.att/<folder>
// for invoices, empty (no download) otherwise or without a data folder. The
// folder comes from the task, so it must stay below the attachments root
// (ic/po.att or ap/vouchers.att): a folder with "..", a leading "/" or a
// backslash is an error. The path is only computed here; links are dealt
// with when DownloadAttachments opens it.
Expected<std::string> GetDownloadPath(std::string_view dbString, std::string_view entityType,
                                      std::string_view defaultPOAttachmentsFolder,
                                      std::string_view defaultInvoiceAttachmentsFolder);

// Downloads every attachment into `downloadPath` (found by GetDownloadPath
// below `dataFolder`), in order; the first error stops. The folder is opened
// once, without following a link anywhere below the data folder, and every
// file is created and renamed relative to that open folder, so a folder
// swapped for a link meanwhile cannot receive a file. Errors: "error while
// opening attachments folder <path> - <reason>" (missing, or "refusing folder
// <path>: <element> is a link"), those of downloadFromUrl, and, when the
// path no longer leads to the opened folder after a file, "error while
// downloading attachments - the folder <path> was replaced while in use".
Error DownloadAttachments(const std::string& dataFolder, const std::string& downloadPath,
                          const std::vector<AttachmentFile>& attachments);
// The folder DownloadAttachments writes into: the data folder by its path,
// then each element below it without following a link (Folder::open).
Expected<Folder> openDownloadFolder(const std::string& dataFolder, const std::string& downloadPath);
// Stores the file at `url` as "<fileID>-<last url segment, decoded>" in the
// open `folder`. A name that would leave the folder is refused before
// anything is created. The body streams into a temporary file (mode 0600),
// bounded by taskLimits().maxAttachmentBytes, which takes the name only when
// the answer is 2xx and complete; a link planted at the name is replaced, not
// followed. A failed download (transport error, time limit, size limit, a
// status outside 2xx) stores nothing, and an empty answer never replaces an
// existing file: "error while downloading <url> - <reason>", the reason being
// the transport's, "download did not finish within <d>: ...", "the file is
// larger than the limit of <n> bytes (setting MaxAttachmentBytes)", "bad
// status: 404 Not Found" or "the answer was empty; the existing file <path> is kept".
Error downloadFromUrl(const Folder& folder, const std::string& fileID, const std::string& url);

// Where one kind of document keeps its attachment rows: the header row the
// files belong to and the table of attachment rows that point at it.
struct AttachmentOwner {
  std::string headerTable;      // "icpo", "apvoucher"
  sqlb::Cond header;            // selects the document's one header row
  std::string attachmentTable;  // "icpoattachment", "apvoucherattachment"
  std::string folder;           // the attachments folder name written into each row
};

// The attachment rows one task added, so that a failed document removes
// exactly those and no other document's.
struct AttachmentRows {
  int64_t ownerKey = 0;
  std::vector<int64_t> serials;
};

// Links the header to its attachments (attachid = its own serialnum), then
// inserts one row per file, each with the serial read afresh plus its position
// plus one. Unlogged. Errors: "unable to make <header> update query:...",
// "unable to find next serial number in <attachments>", "unable to find serial
// number in <header>", "unable to query database:...".
Error registerAttachments(WriterSession& s, const AttachmentOwner& owner, const std::vector<AttachmentFile>& files,
                          AttachmentRows& added);
// The deletes of the rows `added` names, with the given failure prefix.
std::vector<RevertStatement> attachmentRevert(const sqlb::Dialect& d, const std::string& attachmentTable,
                                              const AttachmentRows& added);

// Registers the task's attachments with the PO written by this task
// ("Attachments are disabled" when they are off).
Error includePOAttachments(WriterSession& s, AttachmentRows& added);

// Path helpers with the host's separator: the elements joined and cleaned
// (repeated separators removed, "." and ".." resolved).
std::string joinPath(const std::vector<std::string>& elements);
std::string cleanPath(std::string_view path);
// Decodes a URL query component (%XX bytes, + as blank).
Expected<std::string> queryUnescape(std::string_view s);

}  // namespace mavrel::computerease
