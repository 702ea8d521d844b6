#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_internal.h"

// A power pulse is held 5 ms to switch a unit on and 7 s to switch it off,
// unless a test set one hold for both.
unsigned int VELMEBoxPulseHoldUs(int on)
{
    long test = velm_ebox::pulseTestHoldUs();
    if (test >= 0) {
        return static_cast<unsigned int>(test);
    }
    return on ? 5000u : 7000000u;
}
