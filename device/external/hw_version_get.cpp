#include "hw.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <cstring>

int VELMHWVersionGet(char *buf, int size)
{
    if (buf == nullptr || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *fp = fopen(VELM_HW_VERSION_PATH, "re");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    memset(buf, 0, static_cast<size_t>(size));
    if (QARNCProcFgets(buf, size, fp) == nullptr) {
        fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    // The kernel appends "-j..." to some versions; the model part stands
    // before it.  A version without it keeps its line end.
    char *cut = strstr(buf, "-j");
    if (cut != nullptr) {
        *cut = '\0';
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return 0;
}
