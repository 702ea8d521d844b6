/*
 * Reads the volume table line by line into a chain of VolumeTableRow records. Each line is split
 * on blanks and must hold exactly six tokens: device path, mount point, status, task, location and
 * container. Word columns map through small tables to codes with defaults; the location word alone
 * must be a known one. Each parsed row goes to the filter's rule, which keeps, drops, keeps and
 * stops, or abandons. Kept rows are pushed on the front, so the chain is in reverse file order,
 * and bad lines are logged and skipped without failing the reading.
 */
#include "volume.h"
#include "volume_internal.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_list.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The order matches the column order of a line and indexes kFieldNames.
enum Field { DevPath, MountPoint, Status, Task, Location, Container, FieldCount };

// What each column holds, for the message of a missing one.
const char *const kFieldNames[FieldCount] = {
    "dev path",
    "mount point",
    "status",
    "task",
    "location",
    "container type",
};

// The words of a column and their codes; a word not listed gets the
// column's default.
struct Word {
    const char *text;
    int value;
};

// Each table ends with a zeroed entry whose null text stops the search in wordValue.
constexpr Word kStatusWords[] = {{"crashed", VolumeStatusCrashed}, {"not_support", VolumeStatusNotSupport}, {}};
constexpr Word kTaskWords[] = {{"building", VolumeTaskBuilding}, {}};
constexpr Word kLocationWords[] = {{"loc-internal", VolumeLocationInternal},
                                   {"loc-eunit", VolumeLocationEUnit},
                                   {"loc-usb", VolumeLocationUsb},
                                   {"loc-esata", VolumeLocationEsata},
                                   {}};
constexpr Word kContainerWords[] = {{"cnr-cross", VolumeContainerCross},
                                    {"cnr-internal", VolumeContainerInternal},
                                    {"cnr-eunit", VolumeContainerEUnit},
                                    {}};

// The match is exact and case-sensitive. For status, "crashed" gives 2, while "normal" or any
// unlisted word gives the fallback 1.
int wordValue(const Word *words, const char *text, int fallback)
{
    for (const Word *w = words; w->text != nullptr; ++w) {
        if (strcmp(w->text, text) == 0) {
            return w->value;
        }
    }
    return fallback;
}

// Fills row from the six tokens of one line; false for a bad column.
bool fillRow(const SzList *tokens, VolumeTableRow *row)
{
    const char *t[FieldCount];
    for (int field = 0; field < FieldCount; ++field) {
        // The bound on nItem keeps a short token list from being read past its end. An empty token
        // rejects the line as well.
        t[field] = field < tokens->nItem ? QARNCSzListGet(tokens, field) : nullptr;
        if (t[field] == nullptr || *t[field] == '\0') {
            syslog(LOG_DEBUG, "%s:%d Fail to get %s from volumetab column", QARNC_SITE_ARGS, kFieldNames[field]);
            return false;
        }
    }
    // Copies are bounded by the row's fields; a longer text is cut.
    snprintf(row->devPath, sizeof(row->devPath), "%s", t[DevPath]);
    snprintf(row->mountPoint, sizeof(row->mountPoint), "%s", t[MountPoint]);

    row->status = wordValue(kStatusWords, t[Status], VolumeStatusNormal);
    row->task = wordValue(kTaskWords, t[Task], VolumeTaskIdle);
    // The fallback 0 is no location bit, so an unknown word such as "loc-cloud" rejects the line.
    row->location = wordValue(kLocationWords, t[Location], 0);
    if (row->location == 0) {
        QARNC_LOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", t[Location]);
        return false;
    }
    // An unknown container word becomes VolumeContainerOther (8).
    row->container = wordValue(kContainerWords, t[Container], VolumeContainerOther);
    return true;
}

// The line without its line break, for the messages.
void lineText(const char *line, char *buf, size_t size)
{
    snprintf(buf, size, "%s", line);
    // Cuts at the first CR or LF; a text longer than the buffer is also cut by snprintf.
    buf[strcspn(buf, "\r\n")] = '\0';
}

}  // namespace

int VolumeTableEnumFrom(const char *tablePath, VolumeTableRow **rows, const VolumeTableFilter *filter)
{
    // A filter without a rule is refused like a missing argument.
    if (rows == nullptr || filter == nullptr || filter->rule == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameters");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // Without a table file the result is 0 and *rows keeps the value it had.
    if (!QARNCFileIsRegular(tablePath)) {
        return 0;
    }
    SzList *lines = QARNCSzListAlloc(0);
    SzList *tokens = QARNCSzListAlloc(0);
    if (lines == nullptr || tokens == nullptr || QARNCFileReadLines(tablePath, &lines) != 0) {
        QARNC_LOG(LOG_DEBUG, "Fail to open [%s]", tablePath);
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
            QARNC_LOG(LOG_DEBUG, "Null volume table row");
            continue;
        }
        QARNCSzListClear(tokens);
        // Tokens are cleared first so counts do not carry over between lines; a line with seven
        // tokens is skipped.
        if (QARNCStrTok(line, " \t\n", &tokens) != FieldCount) {
            lineText(line, text, sizeof(text));
            QARNC_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", text);
            continue;
        }
        VolumeTableRow *row = static_cast<VolumeTableRow *>(calloc(1, sizeof(VolumeTableRow)));
        // An allocation failure skips the line and does not fail the reading.
        if (row == nullptr) {
            QARNC_LOG(LOG_DEBUG, "calloc failed. %m");
            continue;
        }
        if (!fillRow(tokens, row)) {
            lineText(line, text, sizeof(text));
            QARNC_LOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", text);
            // The error code stays set even though the reading goes on and may return 0;
            // VELMVolumeMountVolInfoEnum resets it.
            QARNC_ERR(VelmErrBadVolumeTable);
            free(row);
            continue;
        }
        // Keep, and any answer other than Drop, Abandon or KeepAndStop, keeps the row.
        int answer = filter->rule(row, filter->datum);
        if (answer == VolumeTableDrop) {
            free(row);
            continue;
        }
        if (answer == VolumeTableAbandon) {
            free(row);
            // Abandoning frees every row kept so far; the result is -1 and *rows is left
            // untouched.
            VELMVolumeTableFree(head);
            head = nullptr;
            result = -1;
            break;
        }
        row->next = head;
        head = row;
        // The row is kept first, then the reading stops.
        if (answer == VolumeTableKeepAndStop) {
            break;
        }
    }
    QARNCSzListFree(lines);
    QARNCSzListFree(tokens);
    // *rows is written only on success.
    if (result == 0) {
        *rows = head;
    }
    return result;
}

// Reads the table at the fixed runtime path; VolumeTableEnumFrom takes any path.
int VELMVolumeTableEnum(VolumeTableRow **rows, const VolumeTableFilter *filter)
{
    return VolumeTableEnumFrom(VELM_VOLUME_TABLE_PATH, rows, filter);
}
