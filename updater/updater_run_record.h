// The record of the run in progress as the run keeps it (updater_run_record.cpp):
// it names the run's volume from just before the run makes a backup folder
// there, so that a later run repairs there whatever volume it is given, and
// it goes once no backup folder of root's is left there.  The record's
// format, reader and writer are the journal's (updater_journal.h).
#pragma once

#include "qarnc_fd.h"

struct UpdateRun;

// A fresh backup folder of root's own on the run's volume, the record of the
// run in progress written first: its descriptor, or none (errno set).
QARNCFd UPDTRunBackupFolderMake(const UpdateRun &run);
// The run's backup folder, made now (with the record of the run in
// progress) when the run has none: its descriptor, which the run keeps, or
// -1 (logged).
int UPDTRunBackupFolder(UpdateRun &run);
// Where the run (or the repair of a dead run) leaves nothing on volume for
// a later run: the record goes when it names volume and no backup folder of
// root's is left there.
void UPDTRunRecordSettle(int volume);
