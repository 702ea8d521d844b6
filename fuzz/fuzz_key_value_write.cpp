// QARNCFileSetKeyValue on a fuzzed file with a fuzzed key and value, then
// the file read back: every line of other keys is kept byte for byte and in
// order, the key has exactly one line, and that line reads as the value.
// Input is FORMAT-CHOICE KEY \0 VALUE \0 CONTENT.
#include "fuzz_common.h"
#include "qarnc.h"

namespace {

// The lines of a text as getline gives them (line ends kept).
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

bool matches(const std::string &line, const std::string &key)
{
    std::string copy = line;
    return QARNCFileLineKeyMatch(copy.data(), key.c_str()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    using fuzz::join;
    fuzz::writeSeeds({
        join({"0k", "v", "a=1\nk=2\nb=3\nk=4\n"}),
        join({"1extramsg", "reason \"quoted\"", "# head\nextramsg=\"old\"\n"}),
        join({"0k", "  spaced  ", " k =old\n=k=x\nk\nlast"}),
        join({"0new", "1", "no newline"}),
        join({"1k", "", ";k=1\n#k=2\n"}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const char *format = (data[0] & 1) ? "%s=\"%s\"\n" : nullptr;
    auto parts = fuzz::split(data + 1, size - 1, 2);
    const std::string &key = parts[0], &value = parts[1], &before = parts[2];
    std::string path = fuzz::inputFile(before, "kv");

    int rc = QARNCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format);
    std::string after = fuzz::readFile(path);
    if (rc != 1) {
        FUZZ_CHECK(rc == -1);
        FUZZ_CHECK(after == before);   // a refused write leaves the file as it was
        return 0;
    }

    std::vector<std::string> kept, now;
    bool hadKey = false;
    for (const std::string &l : lines(before)) {
        if (matches(l, key)) {
            hadKey = true;
        } else {
            kept.push_back(l);
        }
    }
    int keyLines = 0;
    for (const std::string &l : lines(after)) {
        if (matches(l, key)) {
            ++keyLines;
        } else {
            now.push_back(l);
        }
    }
    // An appended line first ends the old last line.
    if (!hadKey && !kept.empty() && kept.back().back() != '\n' && now.size() == kept.size()) {
        kept.back().push_back('\n');
    }
    FUZZ_CHECK(now == kept);
    FUZZ_CHECK(keyLines == 1);

    // What the line holds behind '=', as the reader trims it.
    std::string raw = format != nullptr ? "\"" + value + "\"" : value;
    std::string trimmed = raw;
    int n = QARNCStrTrimSpace(raw.c_str(), trimmed.data());
    FUZZ_CHECK(n >= 0);
    trimmed.resize(static_cast<size_t>(n));
    std::string got(raw.size() + 8, '\0');
    int len = QARNCFileGetKeyValue(path.c_str(), key.c_str(), got.data(), static_cast<int>(got.size()), 0);
    if (raw.empty()) {
        FUZZ_CHECK(len == 0);   // nothing after '=' reads as absent
    } else {
        FUZZ_CHECK(len == n + 1);
        FUZZ_CHECK(got.c_str() == trimmed);
    }
    return 0;
}
