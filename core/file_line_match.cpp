#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// The upper-cased form of s in a buffer sized for it: upper-casing may make
// a text longer ("ß" becomes "SS", "ŉ" becomes "ʼN"), and a form cut to the
// original length would come back empty and so match everything.
bool upperCopy(const char *s, Buffer &out)
{
    int len = QARNCUnicodeUtf8StrUpper(s, nullptr, 0);
    if (len < 0) {
        return false;
    }
    out.reset(static_cast<char *>(malloc(static_cast<size_t>(len) + 1)));
    if (!out) {
        QARNC_ERR(VelmErrOutOfMemory);
        return false;
    }
    return QARNCUnicodeUtf8StrUpper(s, out.get(), len + 1) == len;
}

}  // namespace

int QARNCFileLineMatch(const char *text, const char *pattern, int flags)
{
    if (pattern == nullptr || flags < 0 || text == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    // Comment lines never match, whatever the pattern.
    if (text[0] == ';' || text[0] == '#') {
        return 0;
    }
    Buffer upperText, upperPattern;
    if (flags & MatchIgnoreCase) {
        if (!upperCopy(text, upperText) || !upperCopy(pattern, upperPattern)) {
            return 0;
        }
        text = upperText.get();
        pattern = upperPattern.get();
    }

    const size_t patLen = strlen(pattern);
    if (flags & MatchPrefix) {
        return strncmp(text, pattern, patLen) == 0 ? 1 : 0;
    }
    if (flags & MatchSuffix) {
        const char *end = strrchr(text, '\n');
        size_t textLen = end ? static_cast<size_t>(end - text) : strlen(text);
        if (textLen < patLen) {
            return 0;
        }
        return memcmp(text + textLen - patLen, pattern, patLen) == 0 ? 1 : 0;
    }
    return strstr(text, pattern) != nullptr ? 1 : 0;
}
