#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_internal.h"

namespace {

// The hold that replaces both real ones; negative: the real holds.
long gTestHoldUs = -1;

}  // namespace

long velm_ebox::pulseTestHoldUs()
{
    return gTestHoldUs;
}

long VELMEBoxPulseHoldUsSet(long us)
{
    long old = gTestHoldUs;
    gTestHoldUs = us >= 0 && us <= 10000000L ? us : -1;
    return old;
}
