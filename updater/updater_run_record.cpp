// The record of the run in progress as the run keeps it: written just
// before the run makes a backup folder on its volume, whichever of its parts
// needs one first (the boot images' backup, the staging's journal, the
// journal of the copied sources left at its end), so that a later run
// repairs there whatever volume it is given; and gone once no backup folder
// of root's is left on the volume it names (when the run's folder is
// removed, at the run's end, and after the repair of a dead run's).  The
// record's format, reader and writer are the journal's.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_run_record.h"
#include "updater_update_run.h"
#include "updt_boot.h"
#include "updt_wait.h"

#include <climits>
#include <syslog.h>

// A fresh backup folder of root's own, mode 0700, made by this run: a stale
// copy in an earlier folder would be written back by a rollback, and a
// missing copy tells the restore that the file is new with this patch.  An
// earlier folder of root's goes; whatever else stands at the name is moved
// aside, never entered or used.  Before the folder is made, the record of
// the run in progress names its volume: a later run repairs there,
// whatever volume it is given.
QARNCFd UPDTRunBackupFolderMake(const UpdateRun &run)
{
    QARNC_LOG_SITE("updater_boot.cpp");
    RunRecord record;
    if (!run.volume.fd || !UPDTRunRecordOf(run.volume.fd.get(), run.volume.path.c_str(), record)) {
        return QARNCFd();
    }
    if (UPDTRunRecordWrite(record) != 0) {
        return QARNCFd();
    }
    UPDTTestPoint("record");
    char moved[PATH_MAX];
    QARNCFd fd = UPDTOwnFolder(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR, true, moved, sizeof(moved));
    if (moved[0] != '\0') {
        UPDTMovedAsideLog(QARNC_HERE, run.volume.path, UPDT_BOOT_BACKUP_DIR, moved, "root's own folder");
    }
    return fd;
}

int UPDTRunBackupFolder(UpdateRun &run)
{
    QARNC_LOG_SITE("updater_boot.cpp");
    if (!run.backup) {
        run.backup = UPDTRunBackupFolderMake(run);
        if (!run.backup) {
            QARNC_LOG(LOG_ERR, "fail to create %s. [%m]", UPDT_BOOT_BACKUP_DIR);
            return -1;
        }
    }
    return run.backup.get();
}

void UPDTRunRecordSettle(int volume)
{
    RunRecord r;
    if (volume < 0 || UPDTRunRecordRead(r) != RecordRead::Read || !UPDTRunRecordNames(r, volume)) {
        return;   // none, another volume's, or one that cannot be read (it stays)
    }
    // Only where nothing of root's is at the backup folder's name (another
    // user's entry there holds nothing of a run), and not where a look at it
    // failed.
    QARNCFd backup;
    if (UPDTRecordFolderOpen(volume, UPDT_BOOT_BACKUP_DIR, backup) == RecordRead::None) {
        UPDTRunRecordRemove();
    }
}
