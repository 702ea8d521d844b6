/*
 * Copies one scanned host into a fresh record and links it into a list being built. A host with
 * EMID 0 becomes a unit record with its own handle, disk list and port index, appended at the tail
 * so that units keep their scan order. Any other host gets a chip handle and is inserted by EMID.
 * Every failure frees the new record and leaves the list unchanged.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Parses the EMID as decimal; text that is not a number gives 0 rather than a failure.
bool emidOf(EBoxHostInfo *info, unsigned long *emid)
{
    char text[32];
    if (!VELMEBoxHostInfoValueGet("EMID", info->unit.infoPath, text, sizeof(text))) {
        QARNC_LOG(LOG_ERR, "Failed to get EMID of %s", info->hostDir);
        return false;
    }
    *emid = strtoul(text, nullptr, 10);
    return true;
}

// A unit record: the unit handle with the main chip as its first chip, the
// main chip's disks, and the port it hangs on.
bool buildUnit(EBoxHostInfo *r)
{
    if (!VELMEBoxUnitHandleGet(r->hostDir, &r->unit, r->hostNumber) ||
        !VELMEBoxHandleGet(r->hostDir, r->unit.chip, r->hostNumber)) {
        return false;
    }
    r->devices = QARNCSzListAlloc(512);
    if (r->devices == nullptr) {
        return false;
    }
    char buf[512];
    buf[0] = '\0';
    if (!VELMEBoxChipDiskPathGet(&r->unit, buf, sizeof(buf)) || !velm_ebox::splitDevices(buf, &r->devices)) {
        return false;
    }
    // Unlike VELMEBoxHostInfoInit, this step fails the unit record when its port index cannot be
    // found.
    return VELMEBoxInfoGet(r->hostDir, &r->unitIndex) == 0;
}

}  // namespace

int VELMEBoxHostInfoMergeAdd(EBoxHostInfo **list, EBoxHostInfo *scanned)
{
    if (list == nullptr || scanned == nullptr) {
        return 0;
    }
    // calloc leaves next NULL, so VELMEBoxHostInfoFree on a failure frees only this record.
    EBoxHostInfo *r = static_cast<EBoxHostInfo *>(calloc(1, sizeof(EBoxHostInfo)));
    if (r == nullptr) {
        return 0;
    }
    memcpy(r->vendorId, scanned->vendorId, sizeof(r->vendorId));
    memcpy(r->deviceId, scanned->deviceId, sizeof(r->deviceId));
    memcpy(r->hostDir, scanned->hostDir, sizeof(r->hostDir));
    r->hostNumber = scanned->hostNumber;
    r->deepSleepSupport = scanned->deepSleepSupport;
    if (VELMEBoxHostInfoIsEmidZero(scanned)) {
        if (!buildUnit(r)) {
            VELMEBoxHostInfoFree(r);
            return 0;
        }
        EBoxHostInfo **tail = list;
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
        *tail = r;
        return 1;
    }
    unsigned long emid = 0;
    if (!VELMEBoxHandleGet(r->hostDir, &r->unit, r->hostNumber) || !emidOf(r, &emid)) {
        VELMEBoxHostInfoFree(r);
        return 0;
    }
    // Ascending EMID; equal ones keep their scan order.
    EBoxHostInfo **at = list;
    while (*at != nullptr) {
        unsigned long other = 0;
        // A neighbour whose EMID cannot be read aborts the insert.
        if (!emidOf(*at, &other)) {
            VELMEBoxHostInfoFree(r);
            return 0;
        }
        // Only a strictly larger EMID stops the walk, so with EMIDs 1, 2, 2, 5 a new 2 goes
        // between the second 2 and the 5.
        if (other > emid) {
            break;
        }
        at = &(*at)->next;
    }
    r->next = *at;
    *at = r;
    return 1;
}
