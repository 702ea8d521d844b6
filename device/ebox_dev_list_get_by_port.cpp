#include "block_info.h"
#include "ebox_port.h"
#include "sata.h"
#include "qarnc_err.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <syslog.h>

namespace {

// The unit identity of a disk: its block info "EMID" as a whole decimal
// number; false when it cannot be read or is no number.
bool EmidOf(const char *name, int *emid)
{
    char value[32];
    if (VELMBlockInfoGet("EMID", value, sizeof(value), name) != 0) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long number = strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    *emid = static_cast<int>(number);
    return true;
}

bool InUnit(const char *name, int emid, const SataSlot *portRecords)
{
    SataSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMSataSlotInfoGet(name, &record) != 0) {
        QARNC_LOG(LOG_ERR, "failed to get block info, %s", name);
        return false;
    }
    int diskEmid;
    if (!EmidOf(name, &diskEmid)) {
        return false;
    }
    return record.kind == SataSlotEBoxBay && diskEmid == emid && VELMSataSlotListFind(portRecords, &record) == 0;
}

// The length of the longest run of whole paths of list that fits limit
// characters: a path cut short would name another disk (/dev/sata1 of
// /dev/sata12).
size_t WholePaths(const char *list, size_t limit)
{
    size_t len = strlen(list);
    if (len <= limit) {
        return len;
    }
    size_t fit = 0;
    // limit < len: every byte looked at is one of the list's.
    for (size_t i = 0; i <= limit; ++i) {
        if (list[i] == ',') {  // NOLINT(clang-analyzer-core.UndefinedBinaryOperatorResult)
            fit = i;
        }
    }
    return fit;
}

void FreeChain(SataSlot *head)
{
    while (head != nullptr) {
        SataSlot *next = head->next;
        free(head);
        head = next;
    }
}

}  // namespace

int VELMEBoxDevListGetByPort(int port, int emid, char *out, int size)
{
    if (out == nullptr || size < 0) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    SataSlot *portRecords = nullptr;
    if (VELMSataExternalPortSlotListGet(&portRecords, port) != 0) {
        FreeChain(portRecords);
        return -1;
    }
    char pattern[64];
    snprintf(pattern, sizeof(pattern), "/sys/block/%s*", "sata");
    glob_t found;
    memset(&found, 0, sizeof(found));
    int rc = glob(pattern, 0, nullptr, &found);
    if (rc != 0) {
        if (rc == GLOB_ABORTED) {
            QARNC_LOG(LOG_ERR, "read error :%s", pattern);
        } else if (rc == GLOB_NOSPACE) {
            QARNC_LOG(LOG_ERR, "out of memory to alloc glob looking for:%s", pattern);
        }
        globfree(&found);
        FreeChain(portRecords);
        return -1;
    }
    // Whole "/dev/<name>," items only, at most 4095 characters.
    char list[4096];
    size_t len = 0;
    list[0] = '\0';
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const char *slash = strrchr(found.gl_pathv[i], '/');
        const char *name = slash != nullptr ? slash + 1 : found.gl_pathv[i];
        if (!InUnit(name, emid, portRecords)) {
            continue;
        }
        int n = snprintf(list + len, sizeof(list) - len, "/dev/%s,", name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(list) - len) {
            list[len] = '\0';
            break;
        }
        len += static_cast<size_t>(n);
    }
    if (len > 0 && list[len - 1] == ',') {
        list[--len] = '\0';
    }
    if (size > 0) {
        size_t keep = WholePaths(list, static_cast<size_t>(size) - 1);
        memcpy(out, list, keep);
        out[keep] = '\0';
    }
    globfree(&found);
    FreeChain(portRecords);
    return 0;
}
