/*
 * 0 when some record in the chain has the same root text and ATA port as wanted, else -1. Kind,
 * phy and slot number are not compared.
 */
#include "ebox_port.h"
#include "sata.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMSataSlotListFind(const SataSlot *head, const SataSlot *wanted)
{
    if (head == nullptr || wanted == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    for (const SataSlot *s = head; s != nullptr; s = s->next) {
        if (strcmp(s->ahciPcieRoot, wanted->ahciPcieRoot) == 0 && s->ataPort == wanted->ataPort) {
            return 0;
        }
    }
    return -1;
}
