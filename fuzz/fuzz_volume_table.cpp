// The volume table reader on a fuzzed "volumetab": every row it gives has
// all its columns, and the filter's answers are obeyed.  The first input
// byte steers the filter; the rest is the table.
#include "fuzz_common.h"
#include "velm.h"
#include "volume_internal.h"

namespace {

// Shared with rule through the filter datum. bits holds four 2-bit answers, and asked counts the
// filter calls.
struct Steer {
    uint8_t bits;
    int asked;
};

int rule(const VolumeTableRow *row, void *datum)
{
    auto *s = static_cast<Steer *>(datum);
    // Every row reaching the filter must name a device and a mount point, each NUL-terminated
    // within its array.
    FUZZ_CHECK(row->devPath[0] != '\0' && row->mountPoint[0] != '\0');
    FUZZ_CHECK(strnlen(row->devPath, sizeof row->devPath) < sizeof row->devPath);
    FUZZ_CHECK(strnlen(row->mountPoint, sizeof row->mountPoint) < sizeof row->mountPoint);
    int loc = row->location;
    // Exactly one bit must be set, because loc & (loc - 1) clears the lowest set bit. For example,
    // 4 & 3 == 0 passes, but 6 & 5 == 4 fails.
    FUZZ_CHECK(loc != 0 && (loc & (loc - 1)) == 0);
    // Answer n is bit pair n % 4, so bits 0b11100100 give 0, 1, 2, 3 and then repeat.
    int answer = (s->bits >> (2 * (s->asked % 4))) & 3;
    ++s->asked;
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::writeSeeds({
        std::string("\0/dev/vg1000/lv /volume1 normal idle loc-internal cnr-internal\n"
                    "/dev/sdq1 /volumeUSB1/usbshare crashed building loc-usb cnr-eunit\n", 130),
        std::string("\x55/dev/md2\t/volume2 not_support none loc-eunit cnr-cross\n\n  \nbad line\n"),
        std::string("\x00/dev/a /b c d loc-esata e f\n", 29),
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The steering byte is skipped; the rest becomes the table file.
    std::string path = fuzz::inputFile(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1),
                                       "volumetab");
    Steer steer{data[0], 0};
    VolumeTableFilter filter{rule, &steer};
    // A non-null junk value, so a success that leaves rows unset crashes in the walk below instead
    // of passing as an empty list.
    VolumeTableRow *rows = reinterpret_cast<VolumeTableRow *>(0x1);
    int rc = VolumeTableEnumFrom(path.c_str(), &rows, &filter);
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        int count = 0;
        for (VolumeTableRow *r = rows; r != nullptr; r = r->next) {
            ++count;
        }
        // Each returned row went through the filter, so there cannot be more rows than calls.
        FUZZ_CHECK(count <= steer.asked);
        VELMVolumeTableFree(rows);
    }
    return 0;
}
