/*
 * Builds a linked list of SMART attribute records from the override's "smart_info" text, one
 * record per ";"-separated piece.
 */
#include "disk_status_debug.h"
#include "smartctl/smartctl.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sets failed but goes on, so all four copies are tried and a single check afterwards covers them
// all.
char *Copy(const char *text, bool &failed)
{
    char *copy = strdup(text);
    if (copy == nullptr) {
        failed = true;
    }
    return copy;
}

}  // namespace

int VELMDiskStatusDebugSmartInfoGet(const char *disk, SmartAttr **out)
{
    if (disk == nullptr || out == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char text[128];
    int rc = VELMDiskStatusDebugGet(disk, "smart_info", text, sizeof(text));
    if (rc != 1) {
        return rc;
    }
    SmartAttr *head = nullptr;
    // tail points at the next link to fill, so each record is appended in order without walking
    // the list.
    SmartAttr **tail = &head;
    char *cursor = text;
    char *piece;
    while ((piece = QARNCStrSepSkipEmpty(&cursor, ";")) != nullptr) {
        SmartAttr *attr = static_cast<SmartAttr *>(calloc(1, sizeof(SmartAttr)));
        if (attr == nullptr) {
            QARNC_ERR(VelmErrOutOfMemory);
            VELMSmartctlAttrListFree(head);
            return -1;
        }
        *tail = attr;
        tail = &attr->next;
        // A piece with fewer fields leaves the missing ones empty.
        char name[32] = "", value[32] = "", worst[32] = "", raw[32] = "";
        // "#194, 100, 100, 36" gives name "194", value "100", worst "100" and raw "36"; a piece
        // without the leading "#" leaves all four fields empty.
        sscanf(piece, "#%31[^,], %31[^,], %31[^,], %31[^,]", name, value, worst, raw);
        bool failed = false;
        attr->name = Copy(name, failed);
        attr->value = Copy(value, failed);
        attr->worst = Copy(worst, failed);
        attr->raw = Copy(raw, failed);
        if (failed) {
            QARNC_ERR(VelmErrOutOfMemory);
            VELMSmartctlAttrListFree(head);
            return -1;
        }
    }
    *out = head;
    return 1;
}
