/*
 * Appends to *list the names of a directory's entries that are subdirectories or regular files, as
 * flags ask, and that match the pattern when one is given. Returns the list's whole item count, so
 * names already in it count too.
 */
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_list.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

int QARNCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags)
{
    if (list == nullptr || *list == nullptr || flags < 0 || dir == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    DIR *d = opendir(dir);
    if (d == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    // With neither EnumDirs nor EnumFiles set, for example flags 0, both kinds are kept.
    bool wantDirs = flags & EnumDirs;
    bool wantFiles = flags & EnumFiles;
    if (!wantDirs && !wantFiles) {
        wantDirs = wantFiles = true;
    }
    char full[4096];
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        int n = snprintf(full, sizeof(full), "%s/%s", dir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(full)) {
            continue;   // a cut path would be some other file
        }
        struct stat st;
        // stat follows links, so a link is kept as what it points to. Entries that vanish or
        // cannot be looked at are skipped.
        if (stat(full, &st) != 0) {
            continue;
        }
        bool keep = (wantDirs && S_ISDIR(st.st_mode)) || (wantFiles && S_ISREG(st.st_mode));
        if (!keep) {
            continue;
        }
        // Only a match result of 1 keeps the name, and the whole flags value goes to the matcher.
        if (pattern != nullptr && QARNCFileLineMatch(e->d_name, pattern, flags) != 1) {
            continue;
        }
        QARNCSzListPush(list, e->d_name);
    }
    closedir(d);
    return (*list)->nItem;
}
