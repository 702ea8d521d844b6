#include "volume_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

enum Field { DevPath, MountPoint, Status, Task, Location, Container, FieldCount };

const char *const kFieldMessages[FieldCount] = {
    "%s:%d Fail to get dev path from volumetab column",
    "%s:%d Fail to get mount point from volumetab column",
    "%s:%d Fail to get status from volumetab column",
    "%s:%d Fail to get task from volumetab column",
    "%s:%d Fail to get location from volumetab column",
    "%s:%d Fail to get container type from volumetab column",
};

const char *token(SzList *tokens, int field)
{
    const char *text = field < tokens->nItem ? QARNCSzListGet(tokens, field) : nullptr;
    if (text == nullptr || *text == '\0') {
        syslog(LOG_DEBUG, kFieldMessages[field], __FILE_NAME__, __LINE__);
        return nullptr;
    }
    return text;
}

// Fills row from the six tokens of one line; false for a bad column.
bool fillRow(SzList *tokens, VolumeTableRow *row)
{
    const char *dev = token(tokens, DevPath);
    const char *mountPoint = dev ? token(tokens, MountPoint) : nullptr;
    const char *status = mountPoint ? token(tokens, Status) : nullptr;
    const char *task = status ? token(tokens, Task) : nullptr;
    const char *location = task ? token(tokens, Location) : nullptr;
    const char *container = location ? token(tokens, Container) : nullptr;
    if (container == nullptr) {
        return false;
    }
    // Copies are bounded by the row's fields; a longer text is cut.
    snprintf(row->devPath, sizeof(row->devPath), "%s", dev);
    snprintf(row->mountPoint, sizeof(row->mountPoint), "%s", mountPoint);

    if (strcmp(status, "crashed") == 0) {
        row->status = VolumeStatusCrashed;
    } else if (strcmp(status, "not_support") == 0) {
        row->status = VolumeStatusNotSupport;
    } else {
        row->status = VolumeStatusNormal;
    }
    row->task = strcmp(task, "building") == 0 ? VolumeTaskBuilding : VolumeTaskIdle;

    if (strcmp(location, "loc-internal") == 0) {
        row->location = VolumeLocationInternal;
    } else if (strcmp(location, "loc-eunit") == 0) {
        row->location = VolumeLocationEUnit;
    } else if (strcmp(location, "loc-usb") == 0) {
        row->location = VolumeLocationUsb;
    } else if (strcmp(location, "loc-esata") == 0) {
        row->location = VolumeLocationEsata;
    } else {
        syslog(LOG_DEBUG, "%s:%d Invalid location [%s] in volumetab column", __FILE_NAME__, __LINE__, location);
        return false;
    }

    if (strcmp(container, "cnr-cross") == 0) {
        row->container = VolumeContainerCross;
    } else if (strcmp(container, "cnr-internal") == 0) {
        row->container = VolumeContainerInternal;
    } else if (strcmp(container, "cnr-eunit") == 0) {
        row->container = VolumeContainerEUnit;
    } else {
        row->container = VolumeContainerOther;
    }
    return true;
}

// The line without its line break, for the messages.
void lineText(const char *line, char *buf, size_t size)
{
    snprintf(buf, size, "%s", line);
    buf[strcspn(buf, "\r\n")] = '\0';
}

}  // namespace

int VolumeTableEnumFrom(const char *tablePath, VolumeTableRow **rows, const VolumeTableFilter *filter)
{
    if (rows == nullptr || filter == nullptr || filter->rule == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (!QARNCFileIsRegular(tablePath)) {
        return 0;
    }
    SzList *lines = QARNCSzListAlloc(0);
    SzList *tokens = QARNCSzListAlloc(0);
    if (lines == nullptr || tokens == nullptr || QARNCFileReadLines(tablePath, &lines) != 0) {
        syslog(LOG_DEBUG, "%s:%d Fail to open [%s]", __FILE_NAME__, __LINE__, tablePath);
        QARNCSzListFree(lines);
        QARNCSzListFree(tokens);
        return -1;
    }

    VolumeTableRow *head = nullptr;
    int result = 0;
    char text[1024];
    for (int i = 0; i < lines->nItem; ++i) {
        const char *line = QARNCSzListGet(lines, i);
        if (line == nullptr) {
            syslog(LOG_DEBUG, "%s:%d Null volume table row", __FILE_NAME__, __LINE__);
            continue;
        }
        QARNCSzListClear(tokens);
        if (QARNCStrTok(line, " \t\n", &tokens) != FieldCount) {
            lineText(line, text, sizeof(text));
            syslog(LOG_DEBUG, "%s:%d Wrong volume table row format [%s]", __FILE_NAME__, __LINE__, text);
            continue;
        }
        VolumeTableRow *row = static_cast<VolumeTableRow *>(calloc(1, sizeof(VolumeTableRow)));
        if (row == nullptr) {
            syslog(LOG_DEBUG, "%s:%d calloc failed. %m", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!fillRow(tokens, row)) {
            lineText(line, text, sizeof(text));
            syslog(LOG_DEBUG, "%s:%d Fail to parse volume table column from [%s]", __FILE_NAME__, __LINE__, text);
            QARNC_ERR(VelmErrBadVolumeTable);
            free(row);
            continue;
        }
        int answer = filter->rule(row, filter->datum);
        if (answer == VolumeTableDrop) {
            free(row);
            continue;
        }
        if (answer == VolumeTableAbandon) {
            free(row);
            VELMVolumeTableFree(head);
            head = nullptr;
            result = -1;
            break;
        }
        row->next = head;
        head = row;
        if (answer == VolumeTableKeepAndStop) {
            break;
        }
    }
    QARNCSzListFree(lines);
    QARNCSzListFree(tokens);
    if (result == 0) {
        *rows = head;
    }
    return result;
}

int VELMVolumeTableEnum(VolumeTableRow **rows, const VolumeTableFilter *filter)
{
    return VolumeTableEnumFrom(VELM_VOLUME_TABLE_PATH, rows, filter);
}
