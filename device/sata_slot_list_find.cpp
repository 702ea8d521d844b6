#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMSataSlotListFind(const SataSlot *head, const SataSlot *wanted)
{
    if (head == nullptr || wanted == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    for (const SataSlot *s = head; s != nullptr; s = s->next) {
        if (strcmp(s->ahciPcieRoot, wanted->ahciPcieRoot) == 0 && s->ataPort == wanted->ataPort) {
            return 0;
        }
    }
    return -1;
}
