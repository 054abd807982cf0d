/*
 * Counts acquisitions of the armed kinds in process-wide state and fails the one whose number
 * matches the target.
 */
#include "platform/system/FailureInjection.h"

namespace zv::FailureInjection {

namespace {
int gTarget = 0;
int gCount = 0;
unsigned gKinds = 0;
bool gFired = false;
}  // namespace

void FailNth(int n, unsigned kinds) {
    gTarget = n;
    gKinds = n > 0 ? kinds : 0;
    gCount = 0;
    gFired = false;
}

void Disarm() {
    FailNth(0);
}

int Acquisitions() {
    return gCount;
}

bool Fired() {
    return gFired;
}

bool ShouldFail(TResourceKind kind) {
    if (gKinds == 0 || (gKinds & static_cast<unsigned>(kind)) == 0) return false;
    // Equality makes the failure happen once: with n = 2 the first and third acquisitions pass.
    if (++gCount != gTarget) return false;
    gFired = true;
    return true;
}

}  // namespace zv::FailureInjection
