#include "qarnc_err.h"
#include "qarnc_section.h"
#include "file_key_value_internal.h"

// Every pair is checked before the first byte is written: a key or value
// with a line break would add lines that the readers take for other keys.
int QARNCSzHash2File(FILE *fp, const char *section, const SzHash *hash, const char *format)
{
    if (format == nullptr) {
        format = "%s=%s\n";
    }
    if (fp == nullptr || QARNCFileCheckFormat(format) != 1 || !qarncKvFormatTakesTwoStrings(format)
        || (section != nullptr && !qarncKvTextIsOneLine(section))) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (hash != nullptr && !qarncKvHashFitsLines(hash)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (section != nullptr && fprintf(fp, "[%s]\n", section) < 0) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    if (hash == nullptr) {
        return 0;
    }
    for (int i = 0; i < hash->nSlots; ++i) {
        const SzHashSlot &s = hash->slot[i];
        if (s.key != nullptr && qarncKvPrintPair(fp, format, s.key, s.value) < 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }
    return 0;
}
