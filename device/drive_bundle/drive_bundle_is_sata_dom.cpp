/*
 * Reads the form factor only for devices in the system slot and answers 1 when it is "satadom". A
 * failed read answers 0.
 */
#include "block_info.h"
#include "drive_bundle.h"
#include "fdt_model.h"

#include <cstring>

int VELMDriveBundleIsSataDom(const char *device)
{
    if (device == nullptr) {
        return 0;
    }
    if (VELMIsSystemSlot(device) != 1) {
        return 2;
    }
    char formFactor[32] = "";
    if (VELMBlockInfoFormFactorGet(device, formFactor) != 1) {
        return 0;
    }
    return strcmp(formFactor, "satadom") == 0 ? 1 : 2;
}
