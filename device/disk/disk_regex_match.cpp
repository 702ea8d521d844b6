#include "velm.h"

#include <cstring>
#include <regex.h>

int VELMDiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole)
{
    if (pattern == nullptr) {
        return 0;
    }
    regex_t re;
    if (regcomp(&re, pattern, cflags) != 0) {
        return 0;
    }
    int result = 0;
    regmatch_t match[1];
    if (text != nullptr && regexec(&re, text, 1, match, eflags) == 0) {
        result = 1;
        // A REG_NOSUB pattern reports no position; only a whole-text test needs one.
        if (whole != 0 &&
            (match[0].rm_so != 0 || match[0].rm_eo != static_cast<regoff_t>(strlen(text)))) {
            result = 0;
        }
    }
    regfree(&re);
    return result;
}
