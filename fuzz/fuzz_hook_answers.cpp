// What the pre hooks read from the HA package's tool, the web API runner
// and the peer, on fuzzed answers given as a stream: the status word and the
// peer's name ("--status", "--remote-name" as one word), the peer's
// replication address and host name lines, the whole-stream reader, the
// local KPTI setting of the hardware API's JSON answer and the peer's JSON
// answer to the KPTI request.  The first input byte picks the reader.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "updt.h"
#include "updater_hook_internal.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>

namespace {

std::string answer;
std::string answerFile;

FILE *stream()
{
    fuzz::writeFile(answerFile, answer);
    FILE *fp = fopen(answerFile.c_str(), "re");
    FUZZ_CHECK(fp != nullptr);
    return fp;
}

// fscanf's "%Ns": blanks skipped, then at most width bytes that are not
// blanks; as a C string it ends at the first NUL.
std::string wordModel(size_t width, bool *any)
{
    size_t at = 0;
    while (at < answer.size() && isspace(static_cast<unsigned char>(answer[at]))) {
        ++at;
    }
    size_t end = at;
    while (end < answer.size() && end - at < width && !isspace(static_cast<unsigned char>(answer[end]))) {
        ++end;
    }
    *any = end > at;
    std::string w = answer.substr(at, end - at);
    return w.substr(0, strlen(w.c_str()));
}

void word()
{
    for (size_t width : {static_cast<size_t>(63), static_cast<size_t>(1023)}) {
        std::string buf(width + 1, '\x7f');
        FILE *fp = stream();
        bool ok = UPDTToolWordRead(fp, buf.data(), width + 1);
        fclose(fp);
        bool any = false;
        std::string want = wordModel(width, &any);
        FUZZ_CHECK(ok == (any && !want.empty()));
        if (ok) {
            FUZZ_CHECK(buf.c_str() == want);
            FUZZ_CHECK(strlen(buf.c_str()) <= width);
        }
    }
}

// The first line as fgets takes it into size bytes.
std::string firstLine(size_t size, bool *any)
{
    *any = !answer.empty();
    size_t nl = answer.find('\n');
    std::string line = answer.substr(0, nl == std::string::npos ? std::string::npos : nl + 1);
    line.resize(std::min(line.size(), size - 1));
    return line.substr(0, strlen(line.c_str()));
}

void drbd()
{
    char address[1024];
    FILE *fp = stream();
    bool ok = UPDTDrbdAddressRead(fp, address, sizeof(address));
    fclose(fp);
    bool any = false;
    std::string want = firstLine(sizeof(address), &any);
    want = want.substr(0, want.find_first_of("\r\n"));
    FUZZ_CHECK(ok == !want.empty());
    FUZZ_CHECK(address == want);
}

void host()
{
    char name[1024];
    FILE *fp = stream();
    bool ok = UPDTRemoteHostRead(fp, name, sizeof(name));
    fclose(fp);
    bool any = false;
    std::string want = firstLine(sizeof(name), &any);
    bool named = any && !want.empty() && want != "\n";
    FUZZ_CHECK(ok == named);
    if (ok) {
        if (want.back() == '\n') {
            want.pop_back();
        }
        FUZZ_CHECK(name == want);
    }
}

// The whole stream as one text; what the JSON readers are handed.
std::string wholeText()
{
    FILE *fp = stream();
    char *text = nullptr;
    size_t got = ReadFromPipe(fp, &text);
    fclose(fp);
    FUZZ_CHECK(got == answer.size() + 1 && text != nullptr);
    FUZZ_CHECK(memcmp(text, answer.data(), answer.size()) == 0 && text[answer.size()] == '\0');
    std::string t(text, got - 1);
    char *again = text;
    FUZZ_CHECK(ReadFromPipe(stdin, &again) == 0 && again == text);   // *out must be empty
    free(text);
    return t;
}

json_object *member(json_object *obj, const char *key, json_type type)
{
    json_object *m = nullptr;
    if (!json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, &m) ||
        !json_object_is_type(m, type)) {
        return nullptr;
    }
    return m;
}

void kpti()
{
    std::string text = wholeText();
    bool enabled = false;
    bool ok = UPDTKptiSettingParse(text.c_str(), &enabled);
    json_object *root = json_tokener_parse(text.c_str());
    json_object *setting =
        member(member(root, "data", json_type_object), "enable_spectre_meltdown_mitigation", json_type_boolean);
    FUZZ_CHECK(ok == (setting != nullptr));
    if (ok) {
        FUZZ_CHECK(enabled == (json_object_get_boolean(setting) != 0));
    }
    json_object_put(root);
}

void confirmed()
{
    std::string text = wholeText();
    json_object *root = json_tokener_parse(text.c_str());
    json_object *success = member(root, "success", json_type_boolean);
    FUZZ_CHECK(UPDTRemoteAnswerConfirmed(text.c_str()) == (success != nullptr && json_object_get_boolean(success)));
    json_object_put(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    answerFile = fuzz::tempDir() + "/answer";
    fuzz::writeSeeds({
        "Whealthy\n",
        "W  healthy-but-not\tquite",
        "Wnode-b\n",
        "D10.10.0.2\r\n",
        "D\nsecond line",
        "Rpeer-node\n",
        "Rpeer-node-without-line-end",
        "R\n",
        "K{\"data\": {\"enable_spectre_meltdown_mitigation\": true}, \"success\": true}\n",
        "K{\"data\": {\"enable_spectre_meltdown_mitigation\": \"true\"}}",
        "K{\"data\": [true]}",
        "A{\"success\": true}",
        "A{\"success\": \"true\"}",
        "A{\"success\": false, \"error\": {\"code\": 105}}",
        "A[true]",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    answer.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0]) {
    case 'W': word(); break;
    case 'D': drbd(); break;
    case 'R': host(); break;
    case 'K': kpti(); break;
    case 'A': confirmed(); break;
    default: break;
    }
    return 0;
}
