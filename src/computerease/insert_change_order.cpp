/*
 * Answers a change order with a failed result; the equipment flag is ignored.
 */
#include "computerease/insert_change_order.h"

namespace mavrel::computerease {

Result insertChangeOrder(const CEDChangeOrder& changeOrder, bool) {
  return changeOrder.task.NewFailedTask("change order writer is not supported by this build yet");
}

}  // namespace mavrel::computerease
