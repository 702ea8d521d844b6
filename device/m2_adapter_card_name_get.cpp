#include "m2.h"
#include "qarnc_err.h"

#include <syslog.h>

namespace {

// By model id; the tree's card nodes and the card rules use the same names.
constexpr const char *kCardNames[] = {"M2CARD-A", "M2CARD-B", "M2CARD-C", "M2CARD-D", "ON-BOARD"};

}  // namespace

const char *VELMM2AdapterCardNameGet(int m2cModelID)
{
    if (m2cModelID < M2CardModelA || m2cModelID > M2CardOnBoard) {
        QARNC_LOG(LOG_ERR, "Bad Parameter m2cModelID: %d", m2cModelID);
        return nullptr;
    }
    return kCardNames[m2cModelID];
}
