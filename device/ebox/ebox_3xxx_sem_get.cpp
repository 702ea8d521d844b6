// The per-host semaphore of an expansion unit's port-multiplier chip: only
// root may take or release a host, as with the install lock.
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "root_semaphore.h"

int VELMEBox3xxxSemGet(EBoxUnitHandle *h, int *semId)
{
    if (h == nullptr || semId == nullptr) {
        return 0;
    }
    return VelmRootSemaphoreOpen(static_cast<key_t>(VELM_EBOX_SEM_KEY_BASE + h->number), semId);
}
