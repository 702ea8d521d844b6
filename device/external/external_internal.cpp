/*
 * Builds a scratch list of the glob patterns and hands it with the port types to the shared check,
 * which appends matches to *list; failures log at the caller's site.
 */
#include "external.h"
#include "external_internal.h"
#include "qarnc_scope.h"

#include <syslog.h>

int velm_external::DisksOfPatterns(const char *const *patterns, int n, const int *types, int count, SzList **list,
                                   const char *noRoom, QARNCLogSite site)
{
    SzList *globs = QARNCSzListAlloc(512);
    // The guard captures by reference, so it frees globs on each return.
    QARNCScopeExit freeGlobs([&] { QARNCSzListFree(globs); });
    bool made = globs != nullptr;
    for (int i = 0; made && i < n; ++i) {
        made = QARNCSzListPush(&globs, patterns[i]) >= 0;
    }
    if (!made) {
        QARNC_LOG_AT(site, LOG_ERR, "%s", noRoom);
        return -1;
    }
    if (VELMDiskPathGlobAndPortCheck(globs, types, count, list) < 0) {
        QARNC_LOG_AT(site, LOG_ERR, "VELMDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    return 0;
}
