// Block info of the device library (the block_info_* sources): what the
// kernel publishes of a disk's bus position.  velm.h includes it with every
// other topic.
#pragma once

#include "velm_common.h"

// A disk is named by its kernel block device name (sata1, nvme0n1, usb2),
// with or without "/dev/" and with "p" and a number for a partition.  Its bus
// position is read from its block info: the key/value text that the kernel
// publishes for it, or a copy kept under "/tmp/block/" after it went away.

#define VELM_BLOCK_INFO_SYSFS_FMT "/sys/block/%s/device/velm_block_info"
#define VELM_BLOCK_INFO_SNAPSHOT_FMT "/tmp/block/%s"
#define VELM_BLOCK_INFO_TICKET_FMT "/tmp/block/%s.remove"

// The value of key in the block info of the device's physical disk, into buf
// (size bytes).  A readable sysfs file is final; only an unreadable one sends
// the reader to the snapshot and then the remove ticket, which count only as
// root-owned regular files with one link.  0, or -1 (0x2000 for an absent or
// empty key, 0x2A00 when no file can be read).
int VELMBlockInfoGet(const char *key, char *buf, int size, const char *device);
// The block info "unique" (the model of the expansion unit holding the
// disk), cut to size; 0, or -1.
int VELMBlockInfoUniqueGet(const char *device, char *buf, int size);
// 1 with the block info "form_factor" in buf (32 bytes), else 0.
int VELMBlockInfoFormFactorGet(const char *device, char *buf);
