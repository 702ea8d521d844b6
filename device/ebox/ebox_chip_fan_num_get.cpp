/*
 * Returns the fan count of the chip's model, taken from its family's model table.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"

int VELMEBoxChipFanNumGet(EBoxUnitHandle *h)
{
    return velm_ebox::chipModelNumber(h, &EBox3xxxModelRow::fans, &EBox9705ModelRow::fans);
}
