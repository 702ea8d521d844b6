// The pre-check's texts that come with the patch: the path of a language's
// strings file, reading one text from a fuzzed strings file into buffers of
// several sizes, and placing strings into a text (the texts are formats
// only where their conversions are exactly the strings given).
// Input: LANGUAGE \0 KEY \0 A \0 B \0 STRINGS.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "updt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>

namespace {

std::string programDir;
int programDirFd = -1;   // the update directory, as the start-up holds it

// The text with each "%s" replaced by the next string and "%%" by "%", cut
// to size - 1; false when the text holds another conversion or a number of
// "%s" other than count (it then stands as it is).
bool formatModel(const std::string &text, int count, const char *a, const char *b, size_t size, std::string *out)
{
    int strings = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == 's') {
            ++strings;
        } else if (i + 1 >= text.size() || text[i + 1] != '%') {
            strings = -1;
            break;
        }
        ++i;
    }
    bool format = count >= 1 && count <= 2 && strings == count;
    std::string s;
    if (!format) {
        s = text;
    } else {
        const char *args[2] = {a, b};
        int next = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                s += text[i];
            } else if (text[++i] == '%') {
                s += '%';
            } else {
                s += args[next++];
            }
        }
    }
    s.resize(std::min(s.size(), size - 1));
    *out = s;
    return format;
}

void checkFormat(const std::string &text, const std::string &a, const std::string &b)
{
    for (int count : {0, 1, 2}) {
        for (size_t size : {static_cast<size_t>(1), static_cast<size_t>(16), static_cast<size_t>(8192)}) {
            std::string out(size, '\x7f');
            int rc = UPDTPrecheckFormatText(out.data(), size, text.c_str(), "key", count, a.c_str(),
                                            count == 2 ? b.c_str() : nullptr);
            std::string want;
            bool format = formatModel(text, count, a.c_str(), b.c_str(), size, &want);
            FUZZ_CHECK(rc == (format ? 1 : 0));
            FUZZ_CHECK(out.c_str() == want);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    programDir = fuzz::tempDir();
    mkdir((programDir + "/texts").c_str(), 0755);
    mkdir((programDir + "/texts/enu").c_str(), 0755);
    programDirFd = open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    using fuzz::join;
    fuzz::writeSeeds({
        join({"enu", "not_enough_version", "7.2", "",
              "not_enough_version=\"Please update to %s first.\"\nfull_volume_desc=\"<b>Full</b>\"\n"}),
        join({"cht", "update_to_new_reelhub", "ORX", "ORX",
              "[section]\nupdate_to_new_reelhub=\"%s 100%% ready for %s\"\n"}),
        join({"../enu", "incompatible_eunit", "EBX-B03", "", "incompatible_eunit=%d units %s\n"}),
        join({"fre", "must_read_description_short", "x", "y", "must_read_description_short = \"\"\n"}),
        join({"enu", "k", "a%sb", "%n", "k=\"%s%s%\"\nk=second\n"}),
        join({"", "k", "", "", "k=%%s"}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto parts = fuzz::split(data, size, 4);
    const std::string &language = parts[0], &key = parts[1], &a = parts[2], &b = parts[3];

    // A language never leads the path out of "texts".
    PrecheckTextsFile texts;
    memset(&texts, 0x5a, sizeof(texts));
    int rc = UPDTPrecheckTextsPath(programDirFd, programDir.c_str(), language.c_str(), &texts);
    std::string want = programDir + "/texts/" + language + "/strings";
    std::string wantName = "texts/" + language + "/strings";
    bool safe = !language.empty() && language.find('/') == std::string::npos &&
                language.find("..") == std::string::npos && want.size() < sizeof(texts.path) &&
                wantName.size() < sizeof(texts.name);
    FUZZ_CHECK(rc == (safe ? 0 : -1));
    if (rc == 0) {
        FUZZ_CHECK(texts.path == want && texts.name == wantName && texts.updateDir == programDirFd);
    }

    std::string path = programDir + "/texts/enu/strings";
    fuzz::writeFile(path, parts[4]);
    FUZZ_CHECK(UPDTPrecheckTextsPath(programDirFd, programDir.c_str(), "enu", &texts) == 0);
    std::string whole(1 << 16, '\0');
    int n = QARNCFileGetKeyValue(path.c_str(), key.c_str(), whole.data(), static_cast<int>(whole.size()), 0);
    std::string value = n > 0 ? whole.c_str() : "";
    std::string text;
    for (int bufSize : {1, 8, 1024, 8192}) {
        std::string buf(static_cast<size_t>(bufSize), '\x7f');
        int len = UPDTPrecheckTextGet(&texts, key.c_str(), buf.data(), bufSize);
        // A text that does not fit is none.
        std::string expect = value.size() < static_cast<size_t>(bufSize) ? value : "";
        FUZZ_CHECK(len == static_cast<int>(expect.size()) && buf.c_str() == expect);
        if (bufSize == 8192) {
            text = buf.c_str();
        }
    }
    FUZZ_CHECK(UPDTPrecheckTextGet(nullptr, key.c_str(), whole.data(), 8) == 0 && whole[0] == '\0');

    checkFormat(text, a, b);
    checkFormat(key, a, b);
    return 0;
}
