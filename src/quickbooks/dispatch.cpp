#include "core/log.h"
#include "quickbooks/quickbooks.h"

namespace mavrel::quickbooks {

task::Result RunInsert(const task::Runtime& rt, const task::Task& t) {
  // Nothing in the payload is used, but a malformed one is refused as the
  // cloud expects.
  if (auto data = decodeData(t.Data); !data) {
    log::line("Error:", data.error().text());
    return t.NewFailedTask(data.error().text());
  }
  return Insert(rt, t);
}

}  // namespace mavrel::quickbooks
