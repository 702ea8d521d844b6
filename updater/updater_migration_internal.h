// The migration backup of an update run (updater_migration.cpp), over the
// run object; UPDTMigrationBackup (updt_migration.h) is a thin entry over it.
#pragma once

struct UpdateRun;

// The migration backup (UPDTMigrationBackup) of the run's update directory.
int UPDTRunMigrationBackup(UpdateRun &run);
