/*
 * Answers an inventory adjustment with a failed result and leaves the database untouched.
 */
#include "computerease/insert_inventory.h"

namespace mavrel::computerease {

Result insertInventoryAdjustment(const CEDInventoryAdjustment& adjustment) {
  return adjustment.task.NewFailedTask("inventory adjustment writer is not supported by this build yet");
}

}  // namespace mavrel::computerease
