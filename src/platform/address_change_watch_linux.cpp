/*
 * Watches nothing and reports a change at every call, so no answer is kept.
 */
#include "platform/address_change_watch.h"

namespace platform {

AddressWatchCoverage WatchAddressChanges() { return AddressWatchCoverage::kNothing; }

bool TakeAddressChange() { return true; }

}  // namespace platform
