/*
 * Returns the next non-empty token from *cursor as strsep finds it, passing over the empty ones
 * between adjacent delimiters; NULL at the end.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstring>

char *QARNCStrSepSkipEmpty(char **cursor, const char *delim)
{
    if (!cursor || !delim) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    char *token;
    while ((token = strsep(cursor, delim)) != nullptr) {
        if (*token != '\0') {
            return token;
        }
    }
    return nullptr;
}
