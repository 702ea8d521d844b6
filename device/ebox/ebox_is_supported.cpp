#include "velm.h"

// Expansion units are not enumerated yet: none is supported.
int VELMEBoxIsSupported()
{
    return 0;
}
