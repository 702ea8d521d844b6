/*
 * Turns the flat list of scanned hosts into unit records with their chips attached. Each scanned
 * host is first copied, through VELMEBoxHostInfoMergeAdd, into either a unit list (EMID 0) or a
 * chip list sorted by EMID. Each chip record then gets a fresh handle, which is attached to the
 * unit whose main chip shares its sata_host value, or failing that both its port_no and its
 * pciepath. The chip records are freed at the end and only the unit list is returned; the scanned
 * list is left to the caller.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// True only when both handles exist, both keys read into the 32-byte buffers and the two texts are
// equal.
bool sameKey(EBoxUnitHandle *a, EBoxUnitHandle *b, int (*get)(EBoxUnitHandle *, char *, int))
{
    char x[32];
    char y[32];
    return a != nullptr && b != nullptr && get(a, x, sizeof(x)) && get(b, y, sizeof(y)) && strcmp(x, y) == 0;
}

// The pciepath of a host in full (the key can be longer than 32 bytes).
bool samePciePath(EBoxUnitHandle *a, EBoxUnitHandle *b)
{
    char x[4096];
    char y[4096];
    return a != nullptr && b != nullptr && VELMEBoxHostInfoValueGet("pciepath", a->infoPath, x, sizeof(x)) &&
           VELMEBoxHostInfoValueGet("pciepath", b->infoPath, y, sizeof(y)) && strcmp(x, y) == 0;
}

}  // namespace

EBoxHostInfo *VELMEBoxHostInfoMerge(EBoxHostInfo *scanned)
{
    if (scanned == nullptr) {
        return nullptr;
    }
    EBoxHostInfo *units = nullptr;
    EBoxHostInfo *chips = nullptr;
    for (EBoxHostInfo *s = scanned; s != nullptr; s = s->next) {
        EBoxHostInfo **into = VELMEBoxHostInfoIsEmidZero(s) ? &units : &chips;
        if (!VELMEBoxHostInfoMergeAdd(into, s)) {
            QARNC_LOG(LOG_ERR, "failed to merge host %u", static_cast<unsigned>(s->hostNumber));
        }
    }
    // Nothing is matched when no unit record was built. Each attached chip gets its own newly
    // allocated handle, because the chip records and their handles are freed below.
    for (EBoxHostInfo *c = chips; c != nullptr && units != nullptr; c = c->next) {
        EBoxUnitHandle *h = static_cast<EBoxUnitHandle *>(calloc(1, sizeof(EBoxUnitHandle)));
        if (h == nullptr) {
            continue;
        }
        char sataHost[32];
        if (!VELMEBoxHandleGet(c->hostDir, h, c->hostNumber) ||
            !VELMEBoxHostInfoSataHostGet(h, sataHost, sizeof(sataHost))) {
            free(h);
            continue;
        }
        EBoxHostInfo *unit = units;
        // The first match tried is the unit whose main chip reports the same sata_host.
        while (unit != nullptr && !sameKey(unit->unit.chip, h, VELMEBoxHostInfoSataHostGet)) {
            unit = unit->next;
        }
        // After a successful append the handle belongs to the unit; after a failed one the port
        // match is tried instead.
        if (unit != nullptr && VELMEBoxHostInfoChipAppend(unit, h)) {
            continue;
        }
        char portNo[32];
        if (!VELMEBoxHostInfoPortNoGet(h, portNo, sizeof(portNo))) {
            free(h);
            continue;
        }
        // Port numbers repeat across controllers: the chip must also hang
        // on the unit's controller.
        unit = units;
        while (unit != nullptr &&
               !(sameKey(unit->unit.chip, h, VELMEBoxHostInfoPortNoGet) && samePciePath(unit->unit.chip, h))) {
            unit = unit->next;
        }
        // A chip that matches no unit is dropped and its handle freed.
        if (unit == nullptr || !VELMEBoxHostInfoChipAppend(unit, h)) {
            free(h);
        }
    }
    VELMEBoxHostInfoFree(chips);
    return units;
}
