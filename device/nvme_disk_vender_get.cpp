/*
 * Names the maker of an NVMe drive from the PCI vendor and subsystem vendor ids, which are the
 * first four bytes of its identify data, little-endian.
 */
#include "nvme.h"
#include "nvme_internal.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

const char *NVMeVendorIdsFile = VELM_PCI_VENDOR_IDS_FILE;

// The maker's drives carry PCI vendor 0x1987 with subsystem vendor 0x6d2a
// and are named without the vendor file.
int VELMNVMeDiskVenderGet(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    unsigned char data[VELM_NVME_IDENTIFY_SIZE];
    if (!NVMeIdentifyRead(device, reinterpret_cast<char *>(data), QARNC_HERE)) {
        return -1;
    }
    unsigned vendor = data[0] | (data[1] << 8);
    unsigned subsystemVendor = data[2] | (data[3] << 8);
    if (vendor == 0x1987 && subsystemVendor == 0x6d2a) {
        snprintf(buf, static_cast<size_t>(size), "%s", "Velmorix");
        return 0;
    }
    char key[32];
    // The key is the vendor id in lowercase hex with a 0x prefix, so vendor 0x12ab is looked up as
    // "0x12ab"; a positive result counts as found.
    snprintf(key, sizeof(key), "%#x", vendor);
    if (QARNCFileGetKeyValue(NVMeVendorIdsFile, key, buf, size, 0) > 0) {
        return 0;
    }
    // buf is cleared so that this failure leaves no partial name behind.
    memset(buf, 0, static_cast<size_t>(size));
    QARNC_LOG(LOG_ERR, "Fail to get vendor name of %s", key);
    return -1;
}
