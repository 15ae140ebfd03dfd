/*
 * Charges the limiter under an "ask:" key before trying for a slot, so a rate-limited request
 * never holds one.
 */
#include "askquenti/admission.h"

namespace orvane::askquenti {

Result<Slots::Slot> Admission::admit(const std::string& userId, size_t units) {
    if (!limiter_.allow("ask:" + userId, units)) return errRateLimited;
    return readmit();
}

Result<Slots::Slot> Admission::readmit() {
    Slots::Slot slot = active_.tryAcquire();
    if (!slot) return errBusy;
    return slot;
}

}  // namespace orvane::askquenti
