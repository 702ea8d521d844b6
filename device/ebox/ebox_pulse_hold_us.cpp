#include "ebox/ebox_internal.h"

#include <cstdlib>

// A power pulse is held 5 ms to switch a unit on and 7 s to switch it off.
// Test setting: VELM_EBOX_PULSE_TEST_US (microseconds) replaces both, so
// that tests need not wait; nothing on an appliance sets it.
unsigned int VELMEBoxPulseHoldUs(int on)
{
    const char *test = getenv("VELM_EBOX_PULSE_TEST_US");
    if (test != nullptr && test[0] != '\0') {
        char *end = nullptr;
        unsigned long us = strtoul(test, &end, 10);
        if (end != nullptr && *end == '\0' && us <= 10000000UL) {
            return static_cast<unsigned int>(us);
        }
    }
    return on ? 5000u : 7000000u;
}
