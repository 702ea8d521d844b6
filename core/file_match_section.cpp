/*
 * Tests whether a line is the header of the named section: exactly "[name]" at its start, then
 * only white space up to len bytes or the first NUL.
 */
#include "qarnc_err.h"
#include "qarnc_section.h"

#include <cctype>
#include <cstring>

int QARNCFileMatchSection(const char *line, int len, const char *name)
{
    if (line == nullptr || name == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (len < 0) {
        return 0;
    }
    size_t n = strnlen(line, static_cast<size_t>(len));
    size_t nameLen = strlen(name);
    // Example: name "net" needs n of at least 5, with "[net]" in bytes 0 to 4.
    if (n < nameLen + 2 || line[0] != '[' || memcmp(line + 1, name, nameLen) != 0 || line[nameLen + 1] != ']') {
        return 0;
    }
    for (size_t i = nameLen + 2; i < n; ++i) {
        if (!isspace(static_cast<unsigned char>(line[i]))) {
            return 0;
        }
    }
    return 1;
}
