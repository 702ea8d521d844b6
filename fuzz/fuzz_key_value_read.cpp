// The readers of key/value files (the patch's "VERSION" and the appliance's
// settings files) on fuzzed content: input is KEY \0 SECTION \0 CONTENT.
#include "fuzz_common.h"
#include "qarnc.h"

// Each seed joins key, section and content: quoted values, comments, a repeated key, two sections,
// lines with stray '=', and an empty section name.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    using fuzz::join;
    fuzz::writeSeeds({
        join({"majorversion", "general", "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"GM\"\n"}),
        join({"unique", "x", "# comment\n;other\nunique = \"velm_x86\" \nunique=second\n"}),
        join({"k", "s", "[s]\nk=v\n[t]\nk=w\n"}),
        join({"a", "sec", "a\n=b\n==c=d\n a =\n[sec] \n a = \"q\"\n"}),
        join({"key", "", "key=value"}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input splits at its first two NULs into key, section and content, and the content goes
    // to a file whose path every reader takes.
    auto parts = fuzz::split(data, size, 2);
    const std::string &key = parts[0], &section = parts[1];
    std::string path = fuzz::inputFile(parts[2], "kv");

    // The length query, a large buffer and a small one must agree.
    int need = QARNCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, 0);
    // The 0x7f filler shows up in c_str() if the reader leaves out the terminator.
    std::string large(1 << 16, '\x7f');
    int got = QARNCFileGetKeyValue(path.c_str(), key.c_str(), large.data(), static_cast<int>(large.size()), 0);
    // The length query and the large read agree, unless the value needs more than 65536 bytes, in
    // which case the large read gives -1.
    FUZZ_CHECK(need == got || (need > 0 && got == -1 && need > static_cast<int>(large.size())));
    std::string first;
    if (got > 0) {
        first = large.c_str();
        // The count includes the NUL, so the value "7" gives got == 2.
        FUZZ_CHECK(first.size() + 1 == static_cast<size_t>(got));
    }
    char small[8];
    memset(small, 'z', sizeof small);
    int gotSmall = QARNCFileGetKeyValue(path.c_str(), key.c_str(), small, sizeof small, 0);
    // need counts the NUL, so anything above 8 means more than 7 characters.
    if (need > static_cast<int>(sizeof small)) {
        FUZZ_CHECK(gotSmall == -1);
        for (char c : small) {
            FUZZ_CHECK(c == 'z');   // a value that does not fit leaves the buffer untouched
        }
    } else {
        FUZZ_CHECK(gotSmall == need);
        if (need > 0) {
            FUZZ_CHECK(strcmp(small, first.c_str()) == 0);
        }
    }
    // With 1 as the last argument, only the return value is checked, and it must not be below -1.
    int last = QARNCFileGetKeyValue(path.c_str(), key.c_str(), large.data(), static_cast<int>(large.size()), 1);
    FUZZ_CHECK(last >= -1);

    if (got > 0 && got <= 512) {   // the checker reads values of up to 511 bytes
        // The stored value must compare equal, and 1 means it matched.
        FUZZ_CHECK(QARNCFileCheckKeyValue(path.c_str(), key.c_str(), first.c_str(), 7) == 1);
    } else if (got == 0) {
        // When the value is absent, the checker returns its last argument, 7 here.
        FUZZ_CHECK(QARNCFileCheckKeyValue(path.c_str(), key.c_str(), "x", 7) == 7);
    }

    SzHash *hash = QARNCSzHashAlloc(0);
    if (hash != nullptr) {
        int n = QARNCFileGetSection(path.c_str(), section.c_str(), &hash);
        // The count is -1 or the number of items placed in the hash.
        FUZZ_CHECK(n == -1 || n == hash->nItem);
        QARNCSzHashFree(hash);
    }
    char value[64];
    QARNCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), value, sizeof value);
    // A size of 1 leaves room only for the terminator, and this call is checked only for not
    // crashing.
    QARNCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), value, 1);

    SzList *sections = QARNCSzListAlloc(0);
    if (sections != nullptr) {
        int n = QARNCFileEnumSection(path.c_str(), &sections);
        FUZZ_CHECK(n == -1 || n == sections->nItem);
        QARNCSzListFree(sections);
    }

    hash = QARNCSzHashAlloc(0);
    if (hash != nullptr) {
        int n = QARNCFileGetPair(path.c_str(), &hash);
        FUZZ_CHECK(n == -1 || n == hash->nItem);
        QARNCSzHashFree(hash);
    }

    // The separator sets include an empty one, and each is tried first without a wanted list and
    // then with the key and section as wanted names.
    for (const char *separators : {"=", ": \t", ""}) {
        hash = QARNCSzHashAlloc(0);
        SzList *wanted = QARNCSzListAlloc(0);
        if (hash != nullptr && wanted != nullptr) {
            QARNCFileGetKeys(path.c_str(), nullptr, &hash, separators);
            QARNCSzListPush(&wanted, key.c_str());
            QARNCSzListPush(&wanted, section.c_str());
            QARNCFileGetKeys(path.c_str(), wanted, &hash, separators);
        }
        QARNCSzListFree(wanted);
        QARNCSzHashFree(hash);
    }
    return 0;
}
