// The patch's VERSION file and the installed system's VERSION and
// information files read into their records: PATCH_VERSION \0
// SYSTEM_VERSION \0 SYSTEM_INFO, laid out in private directories as the
// readers find them.  Each record is compared with the documented reading
// (keys read into buffers of fixed sizes, numbers converted with strtol).
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "updt.h"

#include <sys/stat.h>

namespace {

// Set once in LLVMFuzzerInitialize; each run rewrites the three files beneath these directories,
// so runs share the directories but never their contents.
std::string patchDir;
std::string rootDir;

// The value of key when it fits size bytes; false when it is absent or does
// not fit.
bool value(const std::string &path, const char *key, int size, std::string *out)
{
    // The zero fill makes an untouched buffer read as empty, and buf.c_str() below stops at the
    // first NUL, so any bytes past the value are dropped.
    std::string buf(static_cast<size_t>(size), '\0');
    int rc = QARNCFileGetKeyValue(path.c_str(), key, buf.data(), size, 0);
    *out = rc > 0 ? buf.c_str() : "";
    // Only a positive return counts as found. Zero and negative both give false with an empty out,
    // so callers cannot tell a missing key from one too long for size.
    return rc > 0;
}

// The empty string is rejected, and so are a sign or a space: the seeds' "-5" and "1 2" therefore
// make the record bad.
bool digits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

int toInt(const std::string &s)
{
    return static_cast<int>(strtol(s.c_str(), nullptr, 10));
}

void patchRecord()
{
    PatchInfo info;
    // The pattern fill means a field the reader never sets cannot pass the checks below as an
    // empty string or zero by chance.
    memset(&info, 0x5a, sizeof(info));
    // Preset so that a reader which fails without setting code is caught, unless the expected code
    // happens to be -7.
    int code = -7;
    int rc = UPDTGetPatchInfo(patchDir.c_str(), &info, &code);
    std::string path = patchDir + "/VERSION";
    std::string unique, major, minor, phase, product, build, sizes[4];
    const char *sizeKeys[] = {"extractsize", "packageextractsize", "indexdbextractsize", "velmhdpackimgextractsize"};
    int want = 0;
    struct stat st;
    // The expected code follows the reader's order: a missing or empty file, then unique, then the
    // three version keys, then the rest. The first failure decides.
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        want = UpdaterExitPatchVersionBad;
    } else if (!value(path, "unique", 129, &unique)) {
        want = UpdaterExitPatchUniqueMissing;
    } else if (!value(path, "majorversion", 5, &major) || !value(path, "minorversion", 5, &minor) ||
               !value(path, "buildphase", 17, &phase)) {
        want = UpdaterExitPatchVersionBad;
    } else {
        // productversion is optional: if it is absent, product stays empty and the record can
        // still pass.
        value(path, "productversion", 33, &product);
        bool ok = value(path, "buildnumber", 9, &build);
        // Stops at the first size key that is missing, too long for 128 bytes, or not all digits.
        for (int i = 0; i < 4 && ok; ++i) {
            ok = value(path, sizeKeys[i], 128, &sizes[i]) && digits(sizes[i]);
        }
        // For example, major 7 and minor 2 give 702. Major 0 gives at most 99 and is rejected, and
        // minor 102 counts as 2.
        int version = toInt(major) * 100 + toInt(minor) % 100;
        if (!ok || toInt(build) == 0 || version <= 99) {
            want = UpdaterExitPatchVersionBad;
        }
    }
    // The reader must return 0 exactly when no failure code is expected, and -1 otherwise.
    FUZZ_CHECK(rc == (want == 0 ? 0 : -1));
    if (rc != 0) {
        FUZZ_CHECK(code == want);
        return;
    }
    FUZZ_CHECK(info.unique == unique && info.productversion == product);
    FUZZ_CHECK(info.major == toInt(major) && info.minor == toInt(minor) && info.buildphase == toInt(phase));
    FUZZ_CHECK(info.buildnumber == toInt(build) && info.buildnumber != 0);
    FUZZ_CHECK(info.version == info.major * 100 + info.minor % 100 && info.version > 99);
    // Widened to long long so each size can be compared with strtoll of the digits read. A digit
    // string beyond long long saturates strtoll at LLONG_MAX, so the reader must give that value
    // too.
    long long got[4] = {info.extractsize, info.packageextractsize, info.indexdbextractsize,
                        info.velmhdpackimgextractsize};
    for (int i = 0; i < 4; ++i) {
        // A size is a plain number of KB: never negative.
        FUZZ_CHECK(got[i] >= 0 && got[i] == strtoll(sizes[i].c_str(), nullptr, 10));
    }
}

void systemRecord()
{
    SystemInfo info;
    memset(&info, 0x5a, sizeof(info));
    int code = -7;
    int rc = UPDTGetSystemInfo(rootDir.c_str(), &info, &code);
    // The doubled slash after rootDir resolves as one.
    std::string infoPath = rootDir + "/" + "/etc.defaults/velminfo.conf";
    std::string versionPath = rootDir + "/" + "/etc.defaults/VERSION";
    std::string unique, osName, major, minor, phase, product, build;
    int want = 0;
    // Unlike the patch, an empty unique counts as bad here, and it is read from the information
    // file, not from VERSION.
    if (!value(infoPath, "unique", 129, &unique) || unique.empty()) {
        want = UpdaterExitSystemUniqueBad;
    } else {
        // Falls back to "ORX" when os_name is absent or too long for 9 bytes, as the "longer than
        // nine" seed exercises.
        if (!value(infoPath, "os_name", 9, &osName)) {
            osName = "ORX";
        }
        // Three of the keys must also be nonempty. An empty buildnumber still fails below, because
        // toInt gives 0.
        if (!value(versionPath, "majorversion", 5, &major) || major.empty() ||
            !value(versionPath, "minorversion", 5, &minor) || minor.empty() ||
            !value(versionPath, "buildphase", 17, &phase) || phase.empty() ||
            !value(versionPath, "buildnumber", 9, &build)) {
            want = UpdaterExitSystemVersionBad;
        } else if (toInt(build) == 0 || toInt(major) * 100 + toInt(minor) % 100 <= 99) {
            want = UpdaterExitSystemVersionBad;
        }
        // productversion is read even after a failed check, but it is compared only on success.
        value(versionPath, "productversion", 33, &product);
    }
    FUZZ_CHECK(rc == (want == 0 ? 0 : -1));
    if (rc != 0) {
        FUZZ_CHECK(code == want);
        return;
    }
    FUZZ_CHECK(info.unique == unique && info.osName == osName && info.productversion == product);
    FUZZ_CHECK(info.major == toInt(major) && info.minor == toInt(minor) && info.buildphase == toInt(phase));
    FUZZ_CHECK(info.buildnumber == toInt(build) && info.version == info.major * 100 + info.minor % 100);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    patchDir = fuzz::tempDir() + "/patch";
    rootDir = fuzz::tempDir() + "/root";
    // Results are ignored: a directory left by an earlier process is as good as a new one.
    mkdir(patchDir.c_str(), 0755);
    mkdir(rootDir.c_str(), 0755);
    mkdir((rootDir + "/etc.defaults").c_str(), 0755);
    using fuzz::join;
    const std::string patch = "majorversion=\"7\"\nminorversion=\"2\"\nproductversion=\"7.2.1\"\nbuildphase=\"GM\"\n"
                              "buildnumber=\"69057\"\nsmallfixnumber=\"0\"\nunique=\"velm_x86_vx4200\"\n"
                              "extractsize=\"1048576\"\npackageextractsize=\"204800\"\nindexdbextractsize=\"1024\"\n"
                              "velmhdpackimgextractsize=\"2048\"\n";
    const std::string system = "majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1.1\"\nbuildphase=\"0\"\n"
                               "buildnumber=\"42962\"\n";
    // Each seed joins the patch VERSION, the system VERSION and the information file in that
    // order. The seeds cover a valid pair, a bad patch with an empty system unique, bad sizes and
    // too-long values, odd numbers, and all three empty.
    fuzz::writeSeeds({
        join({patch, system, "unique=\"velm_x86_vx4200\"\nupnpmodelname=\"VX-4200\"\n"}),
        join({"unique=x\nmajorversion=1\nminorversion=99\nbuildphase=\nbuildnumber=0\n", system,
              "unique=\"\"\nos_name=\"ReelHub\"\n"}),
        join({patch + "extractsize=\"-5\"\n", "majorversion=\"12345\"\n", "unique=u\nos_name=\"longer than nine\"\n"}),
        join({"unique=u\nmajorversion=7\nminorversion=0\nbuildphase=\"\"\nbuildnumber=99999999\nextractsize=1\n"
              "packageextractsize=99999999999999999999\nindexdbextractsize=0\nvelmhdpackimgextractsize=1 2\n",
              "", ""}),
        join({"", "", ""}),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto parts = fuzz::split(data, size, 2);
    // Each of the three pieces replaces its whole file before the two readers run.
    fuzz::writeFile(patchDir + "/VERSION", parts[0]);
    fuzz::writeFile(rootDir + "/etc.defaults/VERSION", parts[1]);
    fuzz::writeFile(rootDir + "/etc.defaults/velminfo.conf", parts[2]);
    patchRecord();
    systemRecord();
    return 0;
}
