#include "velm.h"

#include <syslog.h>

int VELMM2AdapterCardModelGetByPciPath(const char *pciDir)
{
    if (pciDir == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", __FILE_NAME__, __LINE__);
        return M2CardUnsupported;
    }
    for (const M2CardIdRow &row : M2CardIdTable) {
        if (VELMM2AdapterCardMatch(pciDir, &row) == 1) {
            return row.modelId;
        }
    }
    return M2CardOnBoard;
}
