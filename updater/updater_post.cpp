// The second half of the update run: the post-action that stages the new
// system on the volume, and the completion of a successful run.
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "updater_commit_internal.h"
#include "updater_migration_internal.h"
#include "updater_run_internal.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Releases up to this build keep their database in a format the new system
// no longer reads: it is dumped as text before the reboot.
constexpr long kLastBuildWithOldDatabase = 5873;
// An earlier program wrote the dump script to this file; a leftover copy is
// removed, but the script itself now reaches the shell as its "-c" text, so
// no file in the world-writable /tmp is ever run.
constexpr char kDumpScriptFile[] = "/tmp/.@DDPGDUMP.sh";

constexpr char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/velm/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/velm/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/velm/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kDumpScript) - 1 == 431, "the dump script is 431 bytes");


void removeDumpScriptFile()
{
    // unlink never follows a link: whatever another user planted there
    // only loses its name.
    unlink(kDumpScriptFile);
}

void dumpDatabase()
{
    char build[256] = {};
    if (QARNCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get build number");
        removeDumpScriptFile();
        QARNC_LOG(LOG_ERR, "Failed to dump pgsql database.");
        return;
    }
    if (strtol(build, nullptr, 10) <= kLastBuildWithOldDatabase) {
        if (QARNCExec("/bin/sh", "-c", kDumpScript, nullptr, nullptr) != 0) {
            QARNC_LOG(LOG_ERR, "failed to dump database[0x%04X %s:%d]", QARNC_ERR_ARGS);
            QARNC_LOG(LOG_ERR, "Failed to dump pgsql database.");
        }
    }
    removeDumpScriptFile();
}

}  // namespace

const char *UPDTDumpScript()
{
    return kDumpScript;
}

PostActionOutcome UPDTRunPostAction(UpdateRun &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    // A group update stages nothing; with -r it still brings the SAS tool.
    if (!s.groupUpdate) {
        if ((s.forceMigrationBackup || !s.smallUpdate) && QARNCConfIsPlugnest() != 1) {
            if (UPDTRunMigrationBackup(run) != 0 && QARNCConfSupportDualHead() == 1) {
                QARNC_LOG(LOG_ERR, "Failed to backup image");
                return PostActionOutcome::failed<UpdaterExitMigrationFailed, kRollBack>();
            }
        }
        if (!s.smallUpdate) {
            // The staging looks again before it counts.
            if (UPDTVolumeCheck(run.volume) != 0 || UPDTRunStage(run, &run.patch, s.decompress) < 0) {
                QARNC_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
                return RunStepFailed;
            }
        }
    }
    // A small update brings only the SAS tool beside the boot images; a
    // failed copy only logs.
    if (s.smallUpdate) {
        UPDTRunStageSasTool(run);
        if (UPDTVolumeCheck(run.volume) != 0) {
            return RunStepFailed;
        }
    }
    return RunStepDone;
}

CommitOutcome UPDTRunCommitStep(UpdateRun &run)
{
    // Nothing is reported done before the staging is in place and on the
    // disk.  A commit that could neither be finished nor undone is finished
    // by the next run: boot partition 2 keeps its new images.
    int committed = UPDTRunCommit(run);
    if (committed != 0) {
        QARNC_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        if (committed != -1) {
            return CommitOutcome::failed<UpdaterExitStagingFailed>();
        }
        return RunStepFailed;
    }
    run.committed = true;
    return RunStepDone;
}

void UPDTRunPostActionEnd(UpdateRun &)
{
    QARNC_LOG(LOG_ERR, "==== Finish updater post-action ====");
}

void UPDTRunDatabaseDump(UpdateRun &)
{
    dumpDatabase();
}

void UPDTRunComplete(UpdateRun &run)
{
    static const char kDone[] =
        "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    QARNC_LOG(LOG_ERR, "%s", kDone);
    UPDTLogAppend(kDone);
    run.code = 0;
}
