#pragma once
// Attachment files of purchase orders and invoices. `Insert` downloads them
// into the ComputerEase data folder (the DBQ entry of the connection text)
// before any row is written; the PO writer then registers them in
// icpoattachment with `includePOAttachments` (the invoice writer has its own
// registration in apvoucherattachment).
#include <string>
#include <string_view>
#include <vector>

#include "computerease/payload.h"
#include "computerease/writer.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/expected.h"

namespace mavrel::computerease {

// Longest wait for one file; its expiry fails the download (and the task).
// Replaceable for tests.
extern Duration attachmentDownloadTimeout;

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
// backslash is an error, and so is an existing folder that leads elsewhere
// through a link.
Expected<std::string> GetDownloadPath(std::string_view dbString, std::string_view entityType,
                                      std::string_view defaultPOAttachmentsFolder,
                                      std::string_view defaultInvoiceAttachmentsFolder);

// Downloads every attachment into `downloadPath`, in order; the first error stops.
Error DownloadAttachments(const std::string& downloadPath, const std::vector<AttachmentFile>& attachments);
// Stores the file at `url` as "<fileID>-<last url segment, decoded>" in
// `downloadPath`. A name that would leave the folder is refused before anything
// is created. The file is written under a temporary name (mode 0600) and
// renamed into place when complete, so a link planted at the name is replaced,
// not followed.
Error downloadFromUrl(const std::string& downloadPath, const std::string& fileID, const std::string& url);

// Registers the task's attachments with the PO written by this task (unlogged).
// `added`, when given, receives the serial of each row inserted, so that a
// failed order can remove exactly the rows it registered.
Error includePOAttachments(const CEDPurchaseOrder& po, std::vector<int64_t>* added = nullptr);

// Path helpers with the host's separator: the elements joined and cleaned
// (repeated separators removed, "." and ".." resolved).
std::string joinPath(const std::vector<std::string>& elements);
std::string cleanPath(std::string_view path);
// Decodes a URL query component (%XX bytes, + as blank).
Expected<std::string> queryUnescape(std::string_view s);

}  // namespace mavrel::computerease
