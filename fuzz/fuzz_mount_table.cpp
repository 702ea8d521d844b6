// The mount table readers on a fuzzed "/proc/mounts" copy.  The wanted mount
// points lie in the harness's own directory (the working directory, so that
// their names stay the same from run to run), and only they are measured.  The first input byte picks the filter.
#include "fuzz_common.h"
#include "fs_internal.h"

#include <sys/stat.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (chdir(fuzz::tempDir().c_str()) != 0) {
        abort();
    }
    mkdir("m1", 0755);
    mkdir("m2", 0755);
    fuzz::writeSeeds({
        "\x01/dev/md0 m1 ext4 rw,relatime 0 0\n/dev/md1 m2 btrfs ro 0 0\n",
        "\x02none m1 aufs rw 0 0\n/dev/x m1 fuse.glusterfs rw,corrupt 0 0\n/dev/y m1 tmpfs rw 0 0\n",
        "\x03# comment\n\n/dev/sda1 /volume1 ext4 rw 0 0\nproc /proc proc rw,nosuid 0 0\n"
        "/dev/z /with\\040space vfat ro 0 0\n",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string path = fuzz::inputFile(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1),
                                       "mounts");

    SzList *list = QARNCSzListAlloc(0);
    if (list != nullptr) {
        std::string prefix = "m";
        FSPathFilter filter{};
        filter.prefix = (data[0] & 4) ? prefix.c_str() : nullptr;
        filter.accessMask = data[0] & 3;
        int rc = FSPathEnumFrom(path.c_str(), (data[0] & 8) ? nullptr : &filter, &list);
        FUZZ_CHECK(rc == 0 || rc == -1);
        // Each mount point once.
        for (int i = 0; i < list->nItem; ++i) {
            for (int j = i + 1; j < list->nItem; ++j) {
                FUZZ_CHECK(strcmp(QARNCSzListGet(list, i), QARNCSzListGet(list, j)) != 0);
            }
        }
        QARNCSzListFree(list);
    }

    SzList *wanted = QARNCSzListAlloc(0);
    if (wanted != nullptr) {
        QARNCSzListPush(&wanted, "m1");
        QARNCSzListPush(&wanted, "m2");
        QARNCSzListPush(&wanted, "absent");
        FSInfo **infos = nullptr;
        int n = FSInfoGetAllFrom(path.c_str(), wanted, &infos);
        FUZZ_CHECK(n >= -1 && n <= 3);
        if (n >= 0) {
            int filled = 0;
            for (int i = 0; i < 3; ++i) {
                if (infos[i] != nullptr) {
                    ++filled;
                    FUZZ_CHECK(strcmp(infos[i]->mountPoint, QARNCSzListGet(wanted, i)) == 0);
                    FUZZ_CHECK(FSTypeNameGet(infos[i]->fsType) != nullptr);
                }
                VELMFSInfoFree(infos[i]);
            }
            FUZZ_CHECK(filled == n);
            free(infos);
        }
        QARNCSzListFree(wanted);
    }
    return 0;
}
