// Device and storage library: disks, ports, slots, partitions, volumes and
// filesystems of the appliance.  Failing functions record what went wrong in
// the calling thread's ErrorRecord (core library) and return -1, 0 or NULL;
// lists and records they hand out belong to the caller, who frees them with
// the free function of the same kind.
#pragma once

#include "velm_common.h"

#include "velm_filesystems.h"
#include "disk/velm_system_device_path.h"
#include "velm_volumes.h"
#include "boot/velm_boot_partition_install_lock_and_mounts.h"
#include "system/velm_system_status_dump.h"
#include "external/velm_hardware_controller_bios_device_and_power_on_schedule.h"
#include "velm_service_configuration_files.h"
#include "velm_serial_numbers.h"
#include "velm_block_devices_partitions_and_device_mapper.h"
#include "velm_model_device_tree_access.h"
#include "velm_sata_slots.h"
#include "velm_m2_slots_and_adapter_cards.h"
#include "velm_nvme_slots.h"
#include "velm_usb_slots.h"
#include "velm_expansion_unit_ports.h"
#include "velm_root_section_and_nvme_controller_data.h"
#include "external/velm_disk_ports_and_adapter_card_configuration.h"
#include "disk/velm_disk_records_and_enumeration.h"
#include "disk/velm_disk_identity.h"
#include "disk/velm_disk_attribute_cache_files.h"
#include "disk/velm_disk_action_configuration.h"
#include "disk/velm_disk_compatibility_database.h"
#include "drive_bundle/velm_drive_bundles.h"
#include "smartctl/velm_smart_command_interfaces.h"
#include "smartctl/velm_smart_and_firmware_serial_read.h"
#include "disk/velm_disk_status_debugging_and_activity.h"
#include "disk/velm_disk_temperature_and_sct.h"
#include "ebox/velm_expansion_unit_gpio_locks_and_signals.h"
#include "ebox/velm_expansion_unit_enumeration_and_host_records.h"
#include "ebox/velm_expansion_unit_handle_and_operation_table.h"
#include "ebox/velm_first_chip_family_operations.h"
#include "ebox/velm_second_chip_family_operations.h"
#include "ebox/velm_expansion_unit_unit_operations.h"
