// Directory verification on a fuzzed "checksum.velm".  The checker runs the
// fixed "/usr/bin/cksum -o 3", so the harness first enters a private mount
// namespace and binds a stand-in over that path there (the host's tool is
// never changed): the stand-in takes the "-o 3" form and runs a copy of the
// host's POSIX cksum.  The directory holds a few files of each kind.
#include "fuzz_common.h"
#include "qarnc.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

std::string dir;

void setUpNamespace()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("fuzz_cksum_dir: private mount namespace (run as root)");
        abort();
    }
    const std::string &t = fuzz::tempDir();
    std::string real = t + "/cksum.posix";
    std::string copy = "cp /usr/bin/cksum '" + real + "'";
    FUZZ_CHECK(system(copy.c_str()) == 0);
    std::string standIn = t + "/cksum";
    fuzz::writeFile(standIn, "#!/bin/sh\n[ \"$1\" = -o ] && [ \"$2\" = 3 ] || exit 1\nshift 2\nexec '" + real +
                                 "' \"$@\"\n");
    chmod(standIn.c_str(), 0755);
    FUZZ_CHECK(mount(standIn.c_str(), "/usr/bin/cksum", nullptr, MS_BIND, nullptr) == 0);
}

// The checksum line of a file as the writer makes it.
std::string lineFor(const std::string &name)
{
    std::string path = dir + "/" + name;
    int64_t pos = -1, sum = 0, size = 0;
    FUZZ_CHECK(QARNCCksumSample(path.c_str(), &pos, &sum, &size) == 0);
    std::string crc = "0";
    struct stat st;
    FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
    if (S_ISREG(st.st_mode)) {
        FILE *p = popen(("/usr/bin/cksum -o 3 '" + path + "'").c_str(), "r");
        char buf[256] = "";
        FUZZ_CHECK(p != nullptr && fgets(buf, sizeof buf, p) != nullptr);
        pclose(p);
        crc = std::string(buf, strcspn(buf, " "));
    }
    return crc + " " + std::to_string(size) + " " + name + " " + std::to_string(pos + size) + " " +
           std::to_string(sum) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setUpNamespace();
    dir = fuzz::tempDir() + "/patch";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    fuzz::writeFile(dir + "/VERSION", "majorversion=\"7\"\nbuildnumber=\"1000\"\n");
    fuzz::writeFile(dir + "/sub/data", std::string(300, 'x') + "tail");
    fuzz::writeFile(dir + "/empty", "");
    fuzz::writeFile(dir + "/ab", "ab");
    mkfifo((dir + "/fifo").c_str(), 0600);
    FUZZ_CHECK(symlink("VERSION", (dir + "/link").c_str()) == 0);
    FUZZ_CHECK(symlink("/etc/hostname", (dir + "/outside").c_str()) == 0);

    std::string all = lineFor("VERSION") + lineFor("sub/data") + lineFor("empty") + lineFor("ab") +
                      lineFor("fifo") + lineFor("link");
    fuzz::writeSeeds({
        lineFor("VERSION"),
        all,
        all + "# Velmcksum 0 0 0\n",
        lineFor("sub/data") + lineFor("outside"),
        "1 2 ../etc/passwd 3 4\n",
        "#  Velmcksum\t1 2 3\n",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::writeFile(dir + "/checksum.velm", std::string_view(reinterpret_cast<const char *>(data), size));
    int rc = QARNCCksumCheckDir(dir.c_str());
    FUZZ_CHECK(rc >= 0);
    // Nothing in the directory is changed by a check.
    static const std::string version = fuzz::readFile(dir + "/VERSION");
    FUZZ_CHECK(fuzz::readFile(dir + "/VERSION") == version);
    return 0;
}
