#include "velm.h"

#include <syslog.h>

int VELMDiskCheckValid(const char *disk)
{
    if (disk == nullptr) {
        syslog(LOG_ERR, "%s:%d device path should not be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    int m2Sata = VELMSataDevIsM2Card(disk) == 1;
    if (!m2Sata && VELMNVMeCheckSupportNVMeSSD(disk) != 1) {
        return 1;
    }
    int id = VELMM2AdapterCardModelGet(disk);
    if (id == M2CardUnsupported) {
        syslog(LOG_ERR, "%s:%d %s is on unknown adapter card", __FILE_NAME__, __LINE__, disk);
        return 0;
    }
    if (id == M2CardOnBoard) {
        return 1;
    }
    const char *card = VELMM2AdapterCardNameGet(id);
    int answer = VELMExternalAdapterCardConf(card, m2Sata ? "sup_sata" : "sup_nvme");
    if (answer < 0) {
        syslog(LOG_ERR, "%s:%d failed to get %s adapter card conf", __FILE_NAME__, __LINE__, card != nullptr ? card : "");
        return answer;
    }
    return answer;
}
