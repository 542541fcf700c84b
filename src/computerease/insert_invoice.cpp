/*
 * Answers an invoice with a failed result; the equipment flag is ignored.
 */
#include "computerease/insert_invoice.h"

namespace mavrel::computerease {

Result insertInvoice(const CEDInvoice& invoice, bool) {
  return invoice.task.NewFailedTask("invoice writer is not supported by this build yet");
}

}  // namespace mavrel::computerease
