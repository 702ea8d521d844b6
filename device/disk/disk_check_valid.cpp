/*
 * Decides whether a disk may be used from where it sits. Disks that are neither SATA on an M.2
 * card nor supported NVMe are allowed, and so are on-board slots. An unknown card is refused;
 * otherwise the card's sup_sata or sup_nvme setting decides.
 */
#include "disk_action.h"
#include "external/external.h"
#include "m2.h"
#include "nvme.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskCheckValid(const char *disk)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "device path should not be NULL");
        return -1;
    }
    int m2Sata = VELMSataDevIsM2Card(disk) == 1;
    if (!m2Sata && VELMNVMeCheckSupportNVMeSSD(disk) != 1) {
        return 1;
    }
    int id = VELMM2AdapterCardModelGet(disk);
    if (id == M2CardUnsupported) {
        QARNC_LOG(LOG_ERR, "%s is on unknown adapter card", disk);
        return 0;
    }
    if (id == M2CardOnBoard) {
        return 1;
    }
    const char *card = VELMM2AdapterCardNameGet(id);
    int answer = VELMExternalAdapterCardConf(card, m2Sata ? "sup_sata" : "sup_nvme");
    if (answer < 0) {
        QARNC_LOG(LOG_ERR, "failed to get %s adapter card conf", card != nullptr ? card : "");
        return answer;
    }
    return answer;
}
