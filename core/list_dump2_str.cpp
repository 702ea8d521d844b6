/*
 * Joins the items into buf with sep between them and returns the joined length without the
 * terminator, or -1 when the text would not fit.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

#include <cstring>
#include <syslog.h>

int QARNCSzListDump2Str(const SzList *list, const char *sep, char *buf, int size)
{
    if (!list || !sep || !buf || size <= 0) {
        QARNC_ERR(VelmErrBadParameter);
        QARNC_LOG(LOG_ERR, "Parameter error");
        return -1;
    }
    // Clearing the whole buffer first puts a terminator after whatever is copied, so none is
    // written.
    memset(buf, 0, size);
    const size_t sepLen = strlen(sep);
    size_t length = 0;
    for (int i = 0; i < list->nItem; i++) {
        const size_t itemLen = strlen(list->item[i]);
        // A gap reads as empty text and adds only a separator. Example: size 10, items "ab" and
        // "cd", sep ", ": 2 bytes, then 4, since 4 < 10 - 2; length 6.
        const size_t added = itemLen + (i > 0 ? sepLen : 0);
        // The terminator needs a byte of its own.
        if (added >= static_cast<size_t>(size) - length) {
            QARNC_ERR(VelmErrJoinTooLong);
            return -1;
        }
        if (i > 0 && sepLen > 0) {
            // The buffer was cleared, and room for the terminator checked.
            memcpy(buf + length, sep, sepLen);  // NOLINT(bugprone-not-null-terminated-result)
            length += sepLen;
        }
        memcpy(buf + length, list->item[i], itemLen);
        length += itemLen;
    }
    return static_cast<int>(length);
}
