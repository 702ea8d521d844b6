#include "serial_number.h"

// This system never runs as a virtual instance.
int VELMIsDorx()
{
    return 0;
}
