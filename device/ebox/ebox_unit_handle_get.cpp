/*
 * Prepares a unit handle for one host directory. It reads deviceid from the directory's
 * velm_pm_info file and accepts only 3xxx or 9705 chips. It then fills the handle's operation
 * slots with the unit-level functions and registers the handle through velm_ebox::placeHandle.
 * Last, it allocates a zeroed chip record as h->chip. Returns 1 only when that allocation
 * succeeds; a rejected host or failed read gives 0.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

int VELMEBoxUnitHandleGet(const char *hostDir, EBoxUnitHandle *h, int number)
{
    if (hostDir == nullptr || h == nullptr) {
        return 0;
    }
    // Zeroing first means a rejected host leaves a handle whose every slot is null.
    memset(h, 0, sizeof(*h));
    // hostDir is joined with no separator, so it must end in '/': "/x/" gives "/x/velm_pm_info".
    std::string info = std::string(hostDir) + "velm_pm_info";
    char deviceId[32];
    if (!VELMEBoxHostInfoValueGet("deviceid", info.c_str(), deviceId, sizeof(deviceId)) ||
        (!VELMEBoxIs3xxxChip(deviceId) && !VELMEBoxIs9705Chip(deviceId))) {
        return 0;
    }
    h->GpioPinEncode = VELMEBoxUnitGpioPinEncode;
    h->ReadGpio = VELMEBoxUnitReadGpio;
    h->WriteGpio = VELMEBoxUnitWriteGpio;
    h->IsPowerOn = VELMEBoxUnitIsPowerOn;
    h->WhichFanErr = VELMEBoxUnitWhichFanErr;
    h->FanspeedGet = VELMEBoxUnitFanspeedGet;
    h->UniqueGet = VELMEBoxUnitUniqueGet;
    h->PowerControl = VELMEBoxUnitPowerControl;
    h->LedRaidReadyControl = VELMEBoxUnitLedRaidReadyControl;
    h->LedDiskStatusControl = VELMEBoxUnitLedDiskStatusIndexControl;
    h->LedDiskStatusAllControl = VELMEBoxUnitLedDiskStatusAllControl;
    h->FanControl = VELMEBoxUnitFanControl;
    h->VendorIdGet = VELMEBoxHostInfoVendorIdGet;
    h->DeviceIdGet = VELMEBoxHostInfoDeviceIdGet;
    h->RedundantPowerStatGet = VELMEBoxUnitRedundantPowerStatGet;
    h->DiskPathGet = VELMEBoxUnitDiskPathGet;
    h->ErrorProcessGet = VELMEBoxUnitErrorProcessGet;
    h->EmidExist = VELMEBoxHostInfoEmidExist;
    h->MaxDiskGet = VELMEBoxUnitDiskNumGet;
    h->FanNumGet = VELMEBoxUnitFanNumGet;
    h->Wait = VELMEBoxUnitWait;
    h->Signal = VELMEBoxUnitSignal;
    h->PsuBuzzerMute = VELMEBoxUnitPsuBuzzerMute;
    h->PowerBtnDisableSet = VELMEBoxUnitPowerBtnDisableSet;
    h->IsPowerBtnDisabled = VELMEBoxUnitIsPowerBtnDisabled;
    h->IsSupportPowerBtnDisable = VELMEBoxUnitIsSupportPowerBtnDisable;
    h->SwitchModeGet = VELMEBoxUnitSwitchModeGet;
    h->DeepSleepLedCtl = VELMEBoxUnitDeepSleepLedCtl;
    h->LedDiskLight = VELMEBoxUnitLedDiskLight;
    // A placeHandle failure is only logged; the handle is still completed and the call can still
    // return 1.
    if (!velm_ebox::placeHandle(h, number, hostDir, info.c_str())) {
        QARNC_LOG(LOG_ERR, "init public member Semid fail\n");
    }
    // The chip record starts zeroed, so its operation slots and its own chip link are null.
    h->chip = static_cast<EBoxUnitHandle *>(calloc(1, sizeof(EBoxUnitHandle)));
    return h->chip != nullptr ? 1 : 0;
}
