#include "disk_action.h"
#include "disk_info.h"
#include "disk_model.h"
#include "smartctl/smartctl.h"
#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "qarnc_scope.h"
#include "qarnc_string.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <strings.h>
#include <syslog.h>

namespace {

// The custom file is named after the host model as the compatibility
// database takes it ("upnpmodelname", lower-cased and trimmed); without the
// key there is none.  1 with its path, else 0.
int CustomFilePath(char *path, size_t size)
{
    char model[64] = "";
    if (QARNCFileGetKeyValue("/etc.defaults/velminfo.conf", "upnpmodelname", model, sizeof(model), 0) <= 0) {
        return 0;
    }
    QARNCStrCaseLower(model, 0, nullptr, 0);
    if (QARNCStrTrimSpace(model, nullptr) <= 0) {
        return 0;
    }
    snprintf(path, size, VELM_DISK_ACTION_CUSTOM_FMT, model);
    return 1;
}

// A decimal build number of digits only that fits unsigned.
bool BuildNumberParse(const char *text, unsigned *build)
{
    if (text[0] == '\0') {
        return false;
    }
    unsigned long long v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > UINT_MAX) {
            return false;
        }
    }
    *build = static_cast<unsigned>(v);
    return true;
}

struct DiskFacts {
    const char *disk;
    char model[32];
    char firmware[32];
    int container;
    unsigned build;
};

bool EntryMatches(const DiskActionEntry &e, const DiskFacts &d)
{
    if (strcasecmp(e.model, "ALL") != 0 && VELMDiskRegexMatch(d.model, e.model, REG_EXTENDED, REG_NOTEOL, 0) != 1) {
        return false;
    }
    if (e.version[0] != '\0' && VELMDiskActionVersionMatch(d.build, e.version) != 1) {
        return false;
    }
    if (VELMDiskActionVendorMatch(d.disk, e.vendor) != 1) {
        return false;
    }
    if (VELMDiskActionAdapterCardMatch(d.disk, e.adaptercard) != 1) {
        return false;
    }
    if (e.firmware[0] != '\0' && strcasestr(d.firmware, e.firmware) == nullptr) {
        return false;
    }
    if (e.internal == 1) {
        return d.container == DiskContainerInternal && e.eunit[0] == '\0';
    }
    if (e.eunit[0] != '\0') {
        if (d.container != DiskContainerEBox) {
            return false;
        }
        char unit[32] = "";
        if (VELMDiskLocateHostGet(d.disk, unit, sizeof(unit), 0) != 0) {
            return false;
        }
        return strcasecmp(e.eunit, "ALL") == 0 || strcasestr(unit, e.eunit) != nullptr;
    }
    return true;
}

// The tables of disk actions: the shipped one and the host model's custom
// one, where there is one.  False (the failure recorded) when either that
// is there cannot be read.
bool TablesRead(DiskActionTable *table)
{
    if (VELMDiskParseEnum(VELM_DISK_ACTION_FILE, table, VELM_DISK_ACTION_XPATH, 0) != 0) {
        QARNC_ERR(VelmErrParseFailed);
        return false;
    }
    char custom[256];
    if (CustomFilePath(custom, sizeof(custom)) &&
        VELMDiskParseEnum(custom, table, VELM_DISK_ACTION_CUSTOM_XPATH, 1) != 0) {
        QARNC_ERR(VelmErrParseFailed);
        return false;
    }
    return true;
}

// What the entries are matched against: the disk's model, firmware and
// container, and the system's build.  False (logged) when one cannot be
// had.
bool FactsRead(const char *disk, DiskFacts &facts)
{
    facts.disk = disk;
    char raw[32] = "";
    char serial[32] = "";
    char version[32] = "";
    if (VELMDiskLnxDiskGetModel(disk, raw, sizeof(raw)) != 0) {
        QARNC_LOG(LOG_ERR, "Get Disk Model Error %s", disk);
        return false;
    }
    if (QARNCStrTrimSpace(raw, facts.model) <= 0) {
        QARNC_LOG(LOG_ERR, "Trim space error %s", disk);
        return false;
    }
    if (SmartFirmAndSerialRead(disk, facts.firmware, sizeof(facts.firmware), serial, sizeof(serial)) != 0) {
        QARNC_LOG(LOG_ERR, "SmartFirmAndSerialRead error %s", disk);
        return false;
    }
    if (VELMDiskContainerGet(disk, &facts.container) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get %s container info\n", disk);
        return false;
    }
    if (QARNCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", version, sizeof(version), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get value of %s in %s", "buildnumber", "/etc.defaults/VERSION");
        return false;
    }
    if (!BuildNumberParse(version, &facts.build)) {
        QARNC_LOG(LOG_ERR, "Failed to get ORX Version %s", version);
        return false;
    }
    return true;
}

}  // namespace

// A list handed in is never freed here: it may be uninitialised or in use.
// The table is freed on every path; the mask and the list are the caller's
// only once all of it is made.
int VELMDiskConfigDiskActionGet(const char *disk, unsigned *mask, DiskActionList **list)
{
    if (disk == nullptr || mask == nullptr || list == nullptr || *list != nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid parameter.");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    *mask = 0;
    DiskActionTable table = {0, nullptr};
    QARNCScopeExit freeTable([&] { VELMDiskParseEnumFree(&table); });
    DiskFacts facts = {};
    if (!TablesRead(&table) || !FactsRead(disk, facts)) {
        return -1;
    }
    unsigned found = 0;
    DiskActionList *head = nullptr;
    DiskActionList **tail = &head;
    QARNCScopeExit freeHead([&] { VELMDiskActionListFree(&head); });
    for (int i = 0; i < table.count; ++i) {
        const DiskActionEntry &e = table.entries[i];
        if (e.action < 0 || e.action >= DiskActionUnknown || !EntryMatches(e, facts)) {
            continue;
        }
        DiskActionList *node = static_cast<DiskActionList *>(calloc(1, sizeof(DiskActionList)));
        if (node == nullptr) {
            QARNC_LOG(LOG_ERR, "Allocate DISK_ACTION_LIST failed");
            QARNC_LOG(LOG_ERR, "Failed to append new disk action to action list");
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        node->action = e.action;
        snprintf(node->value, sizeof(node->value), "%s", e.extraInfo);
        *tail = node;
        tail = &node->next;
        found |= 1U << e.action;
    }
    *mask = found;
    *list = head;
    freeHead.dismiss();
    return 0;
}
