#include "qarnc_section.h"

#include <cctype>
#include <cstring>

// "[name]" at the very start of the line; white space may follow the ']'.
int QARNCFileLineIsSection(const char *line, int len)
{
    if (line == nullptr || len < 0) {
        return 0;
    }
    int n = static_cast<int>(strnlen(line, static_cast<size_t>(len)));
    if (n == 0 || line[0] != '[') {
        return 0;
    }
    int last = n - 1;
    while (last > 0 && isspace(static_cast<unsigned char>(line[last]))) {
        --last;
    }
    return last > 0 && line[last] == ']' ? 1 : 0;
}
