#include "qarnc_err.h"
#include "qarnc_key_value.h"
#include "file_key_value_internal.h"

#include <cstdlib>
#include <cstring>

int QARNCFileLineKeyMatch(char *line, const char *key)
{
    if (line == nullptr || key == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    if (line[0] == ';' || line[0] == '#') {
        return 0;
    }
    // The key field is trimmed into a copy: the line is only cut at '='.
    char *scratch = static_cast<char *>(malloc(strlen(line) + 1));
    if (scratch == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return 0;
    }
    int match = qarncKvMatchKey(line, key, nullptr, scratch);
    free(scratch);
    return match;
}
