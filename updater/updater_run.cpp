// The update run: enter the update directory, analyse, and end through the
// failure exit or the final tail.  The steps after the analysis join as they
// are built; until then the run stops there with a clear failure code.
#include "updt.h"
#include "velm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct RunState {
    int savedDir = -1;   // the directory to return to at the end
    char stage = 'A';
    int code = 0;
    PatchInfo patch{};
};

int openSavedDirectory(RunState &run)
{
    run.savedDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run.savedDir < 0) {
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", __FILE_NAME__, __LINE__, errno,
               strerror(errno));
        return UpdaterExitOpenCwdFailed;
    }
    return 0;
}

// The update directory is the directory of the program's own path, or the
// volume's "upd@te" when the path names no directory.
int enterUpdateDirectory(const char *programPath)
{
    UpdaterSettings &s = gUpdaterSettings;
    if (programPath == nullptr) {
        programPath = "";
    }
    // A path cut to fit would name one of its parent directories instead.
    if (strlen(programPath) >= sizeof(s.updateDir)) {
        errno = ENAMETOOLONG;
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE_NAME__, __LINE__, errno, strerror(errno));
        return UpdaterExitChdirFailed;
    }
    snprintf(s.updateDir, sizeof(s.updateDir), "%s", programPath);
    char *slash = strrchr(s.updateDir, '/');
    if (slash == s.updateDir) {
        slash[1] = '\0';   // a program at the top: "/"
    } else if (slash != nullptr) {
        *slash = '\0';
    } else {
        snprintf(s.updateDir, sizeof(s.updateDir), "%.31s/upd@te", s.volumePath);
    }
    if (chdir(s.updateDir) != 0) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE_NAME__, __LINE__, errno, strerror(errno));
        return UpdaterExitChdirFailed;
    }
    if (getcwd(s.updateDir, sizeof(s.updateDir)) == nullptr) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE_NAME__, __LINE__, errno, strerror(errno));
        return UpdaterExitChdirFailed;
    }
    return 0;
}

// A small update installs only the boot images: the patch must be for this
// model, nothing else is compared.
int checkSmallUpdate()
{
    SystemInfo sys;
    int code = 0;
    bool ok = UPDTGetSystemInfo("/", &sys, &code) == 0;
    if (ok) {
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", gUpdaterSettings.updateDir, "VERSION");
        char unique[129];
        if (!UPDTIsVersionFileUsable(path)) {
            syslog(LOG_ERR, "%s:%d the file [%s] is not exist", __FILE_NAME__, __LINE__, path);
            ok = false;
        } else if (QARNCFileGetKeyValue(path, "unique", unique, sizeof(unique), 0) <= 0 || unique[0] == '\0') {
            syslog(LOG_ERR, "%s:%d Fail to Read Patch Unique", __FILE_NAME__, __LINE__);
            ok = false;
        } else if (strncmp(sys.unique, unique, 128) != 0) {
            syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", __FILE_NAME__, __LINE__, sys.unique, unique);
            ok = false;
        }
    }
    if (!ok) {
        syslog(LOG_ERR, "%s:%d fail to analyze smallupdate Unique", __FILE_NAME__, __LINE__);
        return UpdaterExitUniqueMismatch;
    }
    return 0;
}

// Takes "orx-upgrade" out of the runtime custom list of every package
// service that has it.  Failures are logged and change nothing of the run.
void resetPackageServices()
{
    static const char kEntry[] = "orx-upgrade";
    SzList *services = QARNCSzListAlloc(1024);
    SzList *custom = QARNCSzListAlloc(1024);
    if (services == nullptr || custom == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, QARNC_ERR_ARGS);
    } else if (VELMServiceEnum(&services) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum service" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, QARNC_ERR_ARGS);
    } else {
        for (int i = 0; i < services->nItem; ++i) {
            const char *name = QARNCSzListGet(services, i);
            if (name == nullptr || name[0] == '\0' || !VELMServiceIsPackage(name)) {
                continue;
            }
            QARNCSzListClear(custom);
            if (VELMServiceCfgConfigInfoGet(name, ServiceCfgInfoCustom, &custom) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to get info of %s" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, name,
                       QARNC_ERR_ARGS);
                continue;
            }
            int at = QARNCSzListFind(custom, kEntry);
            if (at < 0) {
                continue;
            }
            if (QARNCSzListRemove(custom, at) == nullptr ||
                VELMServiceCfgConfigInfoSet(name, ServiceCfgInfoCustom, custom) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to reset %s" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, name,
                       QARNC_ERR_ARGS);
            }
        }
    }
    QARNCSzListFree(services);
    QARNCSzListFree(custom);
}

// One build needs the custom "orx-upgrade" entry taken out of the package
// services after a failed update; every other build only says so.
void lookAtBuildAfterFailure()
{
    char build[16];
    if (QARNCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, QARNC_ERR_ARGS);
        return;
    }
    if (strcmp(build, "7135") != 0) {
        syslog(LOG_ERR, "%s:%d No need to reset reason for v.%s ", __FILE_NAME__, __LINE__, build);
        return;
    }
    syslog(LOG_ERR, "%s:%d Start reset reason for v.%s ", __FILE_NAME__, __LINE__, build);
    resetPackageServices();
}

// Every failed run ends here: back to the saved directory, the failure line,
// a flush of the root filesystem and the stage letter with the negative code.
int failureExit(RunState &run)
{
    if (run.savedDir >= 0) {
        if (fchdir(run.savedDir) != 0) {
            run.code = UpdaterExitReturnCwdFailed;
        }
        close(run.savedDir);
        run.savedDir = -1;
    }
    if (run.code != 0) {
        lookAtBuildAfterFailure();
        char message[256];
        snprintf(message, sizeof(message), "Failed to accomplish the update! (errno = %d)", run.code);
        syslog(LOG_ERR, "%s:%d %s", __FILE_NAME__, __LINE__, message);
        UPDTLogAppend(message);
    }
    if (UPDTSyncRootFs() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to flush root fs", __FILE_NAME__, __LINE__);
    }
    UPDTProgressSet(run.stage, -run.code);
    return run.code;
}

}  // namespace

int UPDTUpdateRun(const char *programPath)
{
    const UpdaterSettings &s = gUpdaterSettings;
    RunState run;
    run.code = openSavedDirectory(run);
    if (run.code == 0) {
        run.code = enterUpdateDirectory(programPath);
    }
    if (run.code == 0) {
        if (!s.smallUpdate && !s.groupUpdate) {
            int rc = UPDTAnalyze(s.netInstall, &run.patch);
            if (rc != 0) {
                syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", __FILE_NAME__, __LINE__, rc,
                       strerror(errno));
                run.code = rc;
            }
        } else if (s.smallUpdate) {
            run.code = checkSmallUpdate();
        }
    }
    if (run.code == 0) {
        syslog(LOG_ERR, "%s:%d the steps after the analysis are not available in this build", __FILE_NAME__,
               __LINE__);
        run.code = UpdaterExitModeUnavailable;
    }
    return failureExit(run);
}
