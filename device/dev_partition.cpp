/*
 * Splits a partition name into a disk name and a partition number after checking the arguments and
 * dropping a leading "/dev/". VELMPartitionNameScan does the split, and its count of scanned
 * fields picks the answer.
 */
#include "dev.h"
#include "partition_name_internal.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

// The disk and the partition as VELMPartitionNameScan splits the name.
int VELMDevPartition(const char *szDevPartName, char *szDevName, int cbDevName)
{
    const char *failed = nullptr;
    if (szDevPartName == nullptr) {
        failed = "((void *)0) != szDevPartName";
    } else if (szDevName == nullptr) {
        failed = "((void *)0) != szDevName";
    } else if (cbDevName <= 0) {
        failed = "0 < cbDevName";
    }
    if (failed != nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", failed, 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const char *name = szDevPartName;
    if (strncmp(name, "/dev", 4) == 0 && name[4] == '/') {
        name += 5;
    }
    int partition = -1;
    int scanned;
    // A one-byte buffer holds only the terminator, so the scanner is not called at all.
    if (cbDevName > 1) {
        scanned = VELMPartitionNameScan(name, szDevName, cbDevName, &partition);
    } else {
        szDevName[0] = '\0';   // no room for a name: only whether there is one
        scanned = name[0] == '\0' ? EOF : 0;
    }
    if (scanned == EOF) {
        QARNC_LOG(LOG_ERR, "Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
    // Two scanned fields mean a number followed the disk name; fewer fields give partition 0.
    return scanned == 2 ? partition : 0;
}
