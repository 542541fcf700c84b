/*
 * Decodes a task's JSON payload into Data and refuses one with the wrong shape. Errors from nested
 * decoders are handed up to the outermost one, which is checked once at the end.
 */
#include <fmt/format.h>

#include "core/json.h"
#include "quickbooks/quickbooks.h"

namespace mavrel::quickbooks {
namespace {

// Accepts an object (or null) under `key` and hands its decoder to `body`.
template <typename F>
void nested(json::Decoder& d, std::string_view key, const std::string& where, F body) {
  // An absent key is accepted; after an earlier error nothing more is decoded.
  const Json* v = d.value(key);
  if (!v || d.error().failed()) return;
  json::Decoder nd(*v, where);
  if (nd.error().ok()) body(nd);
  d.fail(nd.error());
}

}  // namespace

Expected<Data> decodeData(std::string_view text) {
  Data data;
  // Blank text is not a parse error: it yields Data with its defaults.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return data;
  auto doc = json::parse(text);
  if (!doc) return doc.error();
  json::Decoder d(*doc, "Data");
  // The inner body is empty because only the shape is checked; the contents are dropped.
  nested(d, "integrationData", "Data.integrationData",
         [](json::Decoder& id) { nested(id, "quickbooksDesktop", "Data.integrationData.quickbooksDesktop", [](auto&) {}); });
  if (const Json* a = d.value("attachments"); a && d.error().ok()) {
    if (!a->is_array()) {
      d.typeError("attachments", *a, "[]AttachmentFile");
    } else {
      // Stops at the first bad element. That element is still appended, but the error return below
      // discards the whole of data.
      for (size_t i = 0; i < a->size() && d.error().ok(); ++i) {
        task::AttachmentFile f;
        json::Decoder fd((*a)[i], fmt::format("Data.attachments[{}]", i));
        fd.text("id", f.Id);
        fd.text("name", f.Name);
        fd.text("url", f.Url);
        d.fail(fd.error());
        data.Attachments.push_back(std::move(f));
      }
    }
  }
  nested(d, "agentData", "Data.agentData",
         [&](json::Decoder& ad) { ad.int64("waitTimeoutSeconds", data.agentData.WaitTimeoutSeconds); });
  if (d.error().failed()) return d.error();
  return data;
}

}  // namespace mavrel::quickbooks
