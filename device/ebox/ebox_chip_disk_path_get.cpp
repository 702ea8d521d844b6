/*
 * Lists a chip's disks into buf; its host's port index and its "EMID" number pick the chip's entry
 * in the device list.
 */
#include "ebox/ebox_host_info.h"
#include "ebox_port.h"
#include "ebox/ebox_internal.h"
#include "qarnc_key_value.h"

#include <cstdlib>

int VELMEBoxChipDiskPathGet(EBoxUnitHandle *h, char *buf, int size)
{
    if (h == nullptr || buf == nullptr) {
        return 0;
    }
    int port = 0;
    if (VELMEBoxInfoGet(h->infoPath, &port) != 0) {
        return 0;
    }
    char text[32];
    int rc = QARNCFileGetKeyValue(h->infoPath, "EMID", text, sizeof(text), 0);
    if (rc < 0) {
        return 0;
    }
    // Only a return above 1 is parsed; a return of 0 or 1 leaves emid at 0.
    int emid = rc > 1 ? static_cast<int>(strtoul(text, nullptr, 10)) : 0;
    return VELMEBoxDevListGetByPort(port, emid, buf, size) == 0 ? 1 : 0;
}
