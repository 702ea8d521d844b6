#include "ebox_port.h"
#include "sata.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

// The first SATA record at the host's position decides: a unit hangs on a
// port only when that record is the port's.
int VELMEBoxPortIndexGet(const char *pciePath, int ataPort, int *port)
{
    if (pciePath == nullptr || port == nullptr || ataPort < 0) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    SataSlotList list = {0, nullptr};
    if (VELMSataModelSpecGet(&list) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model specification");
        SlotListFree(&list);
        return -1;
    }
    int rc = -1;
    for (SataSlot *s = list.head; s != nullptr; s = s->next) {
        if (strcmp(s->ahciPcieRoot, pciePath) == 0 && s->ataPort == ataPort) {
            if (s->kind == SataSlotPort) {
                *port = s->slotNumber;
                rc = 0;
            }
            break;
        }
    }
    SlotListFree(&list);
    return rc;
}
