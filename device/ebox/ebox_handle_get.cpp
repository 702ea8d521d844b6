// The chip handle of one port-multiplier host: its table of operations
// follows the chip family, the chip's place in its unit and the unit model.
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

#include <cstring>
#include <string>
#include <syslog.h>

namespace {

// Sets the operations that every filled handle shares, whatever its family: host-info reads, disk
// path and count, and the host semaphore's Wait and Signal.
void fillCommon(EBoxUnitHandle *h)
{
    h->VendorIdGet = VELMEBoxHostInfoVendorIdGet;
    h->DeviceIdGet = VELMEBoxHostInfoDeviceIdGet;
    h->DiskPathGet = VELMEBoxChipDiskPathGet;
    h->ErrorProcessGet = VELMEBoxHostInfoErrorProcessGet;
    h->EmidExist = VELMEBoxHostInfoEmidExist;
    h->MaxDiskGet = VELMEBoxChipDiskNumGet;
    h->Wait = VELMEBox3xxxWait;
    h->Signal = VELMEBox3xxxSignal;
}

// Fills a first-family handle. The fan, power and ready-LED operations, plus the row-dependent
// power-supply and power-button ones, go only to the main chip. A null row leaves out the
// row-dependent operations.
void fill3xxx(EBoxUnitHandle *h, bool mainChip, const EBox3xxxModelRow *row)
{
    h->GpioPinEncode = VELMEBox3xxxGpioPinEncode;
    h->ReadGpio = VELMEBox3xxxReadGpio;
    h->WriteGpio = VELMEBox3xxxWriteGpio;
    h->IsPowerOn = VELMEBox3xxxIsPowerOn;
    h->UniqueGet = VELMEBox3xxxUniqueGet;
    h->LedDiskStatusControl = VELMEBox3xxxLedDiskStatusControl;
    h->LedDiskStatusAllControl = VELMEBox3xxxLedDiskStatusAllControl;
    fillCommon(h);
    // Further chips stop here, so their fan, power and button slots stay NULL from the memset in
    // VELMEBoxHandleGet.
    if (!mainChip) {
        return;
    }
    // A null row or any other fanErrKind selects VELMEBox3xxxFanErrGet.
    bool perFan = row != nullptr && row->fanErrKind == EBoxFanErrPerFan;
    h->WhichFanErr = perFan ? VELMEBox3xxxWhichFanErr : VELMEBox3xxxFanErrGet;
    h->FanspeedGet = VELMEBox3xxxFanspeedGet;
    h->PowerControl = VELMEBox3xxxPowerControl;
    h->LedRaidReadyControl = VELMEBox3xxxLedRaidReadyControl;
    h->FanControl = VELMEBox3xxxFanControl;
    h->FanNumGet = VELMEBoxChipFanNumGet;
    // Only models with redundant power get the power-supply status and buzzer mute; all other
    // models keep these slots NULL.
    if (row != nullptr && row->redundantPower) {
        h->RedundantPowerStatGet = VELMEBox3xxxRedandantPowerStatGet;
        h->PsuBuzzerMute = VELMEBox3xxxPsuBuzzerMute;
    }
    if (row != nullptr && row->powerButton) {
        h->PowerBtnDisableSet = VELMEBox3826PowerBtnDisableSet;
        h->IsPowerBtnDisabled = VELMEBox3826IsPowerbtnDisabled;
        h->SwitchModeGet = VELMEBox3826SwitchModeGet;
    }
}

// Fills a second-family handle as fill3xxx does and adds the disk-light operation. Its main chip
// always gets the power-button, switch-mode and deep-sleep LED operations.
void fill9705(EBoxUnitHandle *h, bool mainChip, const EBox9705ModelRow *row)
{
    h->GpioPinEncode = VELMEBox9705GpioPinEncode;
    h->ReadGpio = VELMEBox9705ReadGpio;
    h->WriteGpio = VELMEBox9705WriteGpio;
    h->IsPowerOn = VELMEBox9705IsPowerOn;
    h->UniqueGet = VELMEBox9705UniqueGet;
    h->LedDiskStatusControl = VELMEBox9705LedDiskStatusControl;
    h->LedDiskStatusAllControl = VELMEBox9705LedDiskStatusAllControl;
    h->LedDiskLight = VELMEBox9705LedDiskLight;
    fillCommon(h);
    if (!mainChip) {
        return;
    }
    h->WhichFanErr = VELMEBox9705WhichFanErr;
    h->FanspeedGet = VELMEBox9705FanspeedGet;
    h->PowerControl = VELMEBox9705PowerControl;
    h->LedRaidReadyControl = VELMEBox9705LedRaidReadyControl;
    h->FanControl = VELMEBox9705FanControl;
    h->FanNumGet = VELMEBoxChipFanNumGet;
    if (row != nullptr && row->redundantPower) {
        h->RedundantPowerStatGet = VELMEBox9705RedandantPowerStatGet;
        h->PsuBuzzerMute = VELMEBox9705PsuBuzzerMute;
    }
    h->PowerBtnDisableSet = VELMEBox9705PowerBtnDisableSet;
    h->IsPowerBtnDisabled = VELMEBox9705IsPowerbtnDisabled;
    h->SwitchModeGet = VELMEBox9705SwitchModeGet;
    h->DeepSleepLedCtl = VELMEBox9705DeepSleepLedCtl;
}

}  // namespace

// Builds a chip handle from the host's "velm_pm_info" file after clearing the handle. It returns 0
// when "EMID", "deviceid" or "Unique" is unreadable, or when the device id belongs to neither
// family.
int VELMEBoxHandleGet(const char *hostDir, EBoxUnitHandle *h, int number)
{
    if (hostDir == nullptr || h == nullptr || VELMEBoxHasEmid(hostDir) != 1) {
        return 0;
    }
    memset(h, 0, sizeof(*h));
    // hostDir needs its trailing slash; e.g. "/sys/class/scsi_host/host3/" gives
    // "/sys/class/scsi_host/host3/velm_pm_info".
    std::string info = std::string(hostDir) + "velm_pm_info";
    char deviceId[32];
    char emid[32];
    char unique[32];
    if (!VELMEBoxHostInfoValueGet("deviceid", info.c_str(), deviceId, sizeof(deviceId)) ||
        !VELMEBoxHostInfoValueGet("EMID", info.c_str(), emid, sizeof(emid)) ||
        !VELMEBoxHostInfoValueGet("Unique", info.c_str(), unique, sizeof(unique))) {
        return 0;
    }
    // Only the exact text "0" marks the main chip; "00" or any other value makes it a further
    // chip.
    bool mainChip = strcmp(emid, "0") == 0;
    if (VELMEBoxIs3xxxChip(deviceId)) {
        const EBox3xxxModelRow *row = EBox3xxxModelFind(unique);
        // A further chip of a model without furtherChips, or of an unknown model, keeps an
        // all-NULL table, yet the call still returns 1.
        if (mainChip || (row != nullptr && row->furtherChips)) {
            fill3xxx(h, mainChip, row);
        }
    } else if (VELMEBoxIs9705Chip(deviceId)) {
        const EBox9705ModelRow *row = EBox9705ModelFind(unique);
        if (mainChip || (row != nullptr && row->furtherChips)) {
            fill9705(h, mainChip, row);
        }
    } else {
        return 0;
    }
    // A failed placement is only logged, and the handle is returned as built.
    if (!velm_ebox::placeHandle(h, number, hostDir, info.c_str())) {
        QARNC_LOG(LOG_ERR, "init public member Semid fail\n");
    }
    return 1;
}
