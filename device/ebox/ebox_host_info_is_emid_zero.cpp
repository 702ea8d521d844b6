/*
 * Tells whether a host's information file gives an EMID of exactly "0", which marks a unit's main
 * host; an unreadable EMID counts as not zero.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstring>

int VELMEBoxHostInfoIsEmidZero(EBoxHostInfo *info)
{
    if (info == nullptr) {
        return 0;
    }
    char emid[32];
    return VELMEBoxHostInfoValueGet("EMID", info->unit.infoPath, emid, sizeof(emid)) && strcmp(emid, "0") == 0 ? 1
                                                                                                                 : 0;
}
