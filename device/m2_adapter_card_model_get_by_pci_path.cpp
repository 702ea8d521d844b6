/*
 * Tests each M2CardIdTable row in order against a given PCI directory: the first match's model id,
 * else M2CardOnBoard.
 */
#include "m2.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMM2AdapterCardModelGetByPciPath(const char *pciDir)
{
    if (pciDir == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters");
        return M2CardUnsupported;
    }
    for (const M2CardIdRow &row : M2CardIdTable) {
        if (VELMM2AdapterCardMatch(pciDir, &row) == 1) {
            return row.modelId;
        }
    }
    return M2CardOnBoard;
}
