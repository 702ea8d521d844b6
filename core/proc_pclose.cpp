#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdio>
#include <cstdlib>

// A stream closed with fclose instead stays listed and its child unreaped.
int QARNCPclose(FILE *stream)
{
    if (stream == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    PopenRecord *record = nullptr;
    qarnc_proc::popenListLock();
    for (PopenRecord **link = &qarnc_proc::gPopenList; *link != nullptr; link = &(*link)->next) {
        if ((*link)->stream == stream) {
            record = *link;
            *link = record->next;
            break;
        }
    }
    qarnc_proc::popenListUnlock();
    if (record == nullptr) {
        QARNC_ERR(VelmErrCloseFailed);
        return -1;   // not ours: the stream is left open
    }
    const pid_t pid = record->pid;
    free(record);
    // Outside the lock: closing a write stream may wait for the child.
    fclose(stream);  // NOLINT(cert-err33-c) the child's status is the result

    qarnc_proc::ChildWaitScope scope;
    int status = 0;
    if (qarnc_proc::waitChild(pid, &status) < 0) {
        QARNC_ERR(VelmErrCloseFailed);
        return -1;   // also ECHILD: the child's status is lost
    }
    return status;
}
