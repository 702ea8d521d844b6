#include "disk/disk_cache.h"
#include "disk/disk_model.h"
#include "drive_bundle.h"
#include "drive_bundle/drive_bundle_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace {

// The working copy lies in world-writable /tmp: it is believed only when
// root wrote it and no one else can, and it is opened so that a planted
// link or a special file cannot stand in for it.  -1 when it is not to be
// used.
QARNCFd trustedCopyOpen(const char *path)
{
    QARNCFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != 0 ||
               (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        fd.reset();
    }
    return fd;
}

// The whole file; false on a read error (never taken for its end).
bool readAll(int fd, std::string *text)
{
    char buf[8192];
    for (;;) {
        ssize_t n = QARNCProcRead(fd, buf, sizeof(buf));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text->append(buf, static_cast<size_t>(n));
    }
}

// Parses what fd holds, and closes it.
json_object *parseFd(QARNCFd fd)
{
    std::string text;
    bool ok = readAll(fd.get(), &text);
    fd.reset();
    if (!ok) {
        return nullptr;
    }
    json_object *root = json_tokener_parse(text.c_str());
    if (root != nullptr && !json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        return nullptr;
    }
    return root;
}

// Writes the working copy through a new file of root's beside it and a
// rename, so nothing planted at the name is written through.
bool copyWrite(json_object *root, const char *path)
{
    const char *text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY);
    return text != nullptr && QARNCFileReplaceWith(path, text, strlen(text)) == 0;
}

json_object *databaseLoad(const char *copyPath, const char *shippedPath)
{
    QARNCFd fd = trustedCopyOpen(copyPath);
    if (fd) {
        json_object *root = parseFd(std::move(fd));
        if (root == nullptr) {
            QARNC_ERR(VelmErrOpenFailed);
            QARNC_LOG(LOG_ERR, "Failed to load DB %s", copyPath);
        }
        return root;
    }
    if (QARNCFileIsRegular(shippedPath) != 1) {
        QARNC_ERR(VelmErrNoSuchFile);
        QARNC_LOG(LOG_ERR, "%s not exits in cache and disk", "drive_attribute.db");
        return nullptr;
    }
    fd.reset(open(shippedPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    json_object *root = fd ? parseFd(std::move(fd)) : nullptr;
    if (root == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        QARNC_LOG(LOG_ERR, "Failed to load DB %s", shippedPath);
        return nullptr;
    }
    if (!copyWrite(root, copyPath)) {
        QARNC_LOG(LOG_ERR, "Failed to write db to %s", copyPath);
    }
    return root;
}

}  // namespace

json_object *VELMDriveBundleDriveAttributeDB(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    char model[64] = "";
    int rc = VELMDiskGetAttrStrFromCache(disk, DiskCacheModel, model, sizeof(model));
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model name for %s from cache", disk);
        return nullptr;
    }
    if (rc == 1 && VELMDiskLnxDiskGetModel(disk, model, sizeof(model)) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model name for %s", disk);
        return nullptr;
    }
    if (QARNCStrTrimSpace(model, nullptr) <= 0) {
        QARNC_LOG(LOG_ERR, "Trim space error %s", model);
        return nullptr;
    }
    return DriveAttributeDBEntryFrom(VELM_DRIVE_ATTRIBUTE_DB_COPY, VELM_DRIVE_ATTRIBUTE_DB, model);
}

json_object *DriveAttributeDBEntryFrom(const char *copyPath, const char *shippedPath, const char *model)
{
    if (copyPath == nullptr || shippedPath == nullptr || model == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    json_object *root = databaseLoad(copyPath, shippedPath);
    if (root == nullptr) {
        return nullptr;
    }
    json_object *entry = nullptr;
    if (!json_object_object_get_ex(root, model, &entry) || entry == nullptr) {
        QARNC_ERR(VelmErrKeyNotFound);
        json_object_put(root);
        return nullptr;
    }
    // The entry outlives the database it came from.
    json_object_get(entry);
    json_object_put(root);
    return entry;
}
