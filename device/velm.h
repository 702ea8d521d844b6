// Device and storage library: disks, ports, slots, partitions, volumes and
// filesystems of the appliance.  Failing functions record what went wrong in
// the calling thread's ErrorRecord (core library) and return -1, 0 or NULL;
// lists and records they hand out belong to the caller, who frees them with
// the free function of the same kind.
//
// Every topic of the library, for the tests and the fuzz harnesses.  The
// sources of the library and of the installer include the topic headers they
// implement and use instead: what a source depends on stands at its top.
#pragma once

#include "velm_common.h"

// The core library beside it: its users call both.
#include "qarnc.h"

#include "fs.h"
#include "disk/disk_sys_device_path.h"
#include "volume.h"
#include "boot/boot.h"
#include "system/sys_status_dump.h"
#include "external/hw.h"
#include "servicecfg.h"
#include "serial_number.h"
#include "block_info.h"
#include "dev.h"
#include "disk_dm.h"
#include "fdt_model.h"
#include "sata.h"
#include "m2.h"
#include "nvme.h"
#include "usb.h"
#include "ebox_port.h"
#include "critical_section.h"
#include "external/external.h"
#include "disk/disk_info.h"
#include "disk/disk_model.h"
#include "disk/disk_cache.h"
#include "disk/disk_action.h"
#include "disk/disk_compatibility.h"
#include "drive_bundle/drive_bundle.h"
#include "smartctl/command_interface.h"
#include "smartctl/smartctl.h"
#include "disk/disk_status_debug.h"
#include "disk/disk_temperature.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_9705.h"
#include "ebox/ebox_unit.h"
