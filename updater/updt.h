// Update installer: the `updater` program's settings, exit codes, modes and
// report files.
//
// Every topic of the installer, for the tests and the fuzz harnesses.  The
// installer's sources include the topic headers they implement and use
// instead: what a source depends on stands at its top.
#pragma once

// The core library beside it: its users call both.
#include "qarnc.h"

#include "updt_settings.h"
#include "updt_lock.h"
#include "updt_stop.h"
#include "updt_analyze.h"
#include "updt_report.h"
#include "updt_wait.h"
#include "updt_boot.h"
#include "updt_factory.h"
#include "updt_stage.h"
#include "updt_migration.h"
#include "updt_hook.h"
#include "updt_precheck.h"
#include "updt_warnings.h"
#include "updt_xqc.h"
#include "updt_vault.h"
#include "updt_flash.h"
#include "updt_identity.h"
#include "updt_reboot.h"
