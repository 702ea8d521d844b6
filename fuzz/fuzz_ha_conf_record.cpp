// The HA configuration read into its fixed record from a fuzzed
// configuration file, and written back: every field holds its key's value
// cut to the field (always terminated), and a record that could be written
// reads back as the same record.
#include "fuzz_common.h"
#include "fuzz_syslog.h"
#include "ha.h"
#include "ha_internal.h"

namespace {

// Each run writes the fuzzed input here, and confLoadFrom reads the record from it.
std::string conf;
// confSaveTo writes the loaded record here, and it is then read back to compare with the first
// load.
std::string saved;

// Every field of the record lies in it: the key types 0-40 in order, the
// indexed ones twelve entries each.
struct Field {
    // The byte offset of one string slot inside HAConfRecord.
    size_t offset;
    // The slot's size in bytes, terminator included.
    size_t width;
};

// Each slot has a fixed width, so the harness can check termination slot by slot without knowing
// the key names.
std::vector<Field> fields()
{
    std::vector<Field> out;
// A member of count entries is split into count equal slices, and slice i starts i slice-widths
// past the member's offset.
#define F(member, count)                                                                                    \
    for (int i = 0; i < (count); ++i) {                                                                     \
        out.push_back({offsetof(HAConfRecord, member) + sizeof(HAConfRecord::member) / (count) * i,         \
                       sizeof(HAConfRecord::member) / (count)});                                            \
    }
    // The widths here must add up to sizeof(HAConfRecord) for the check after the loop to pass, so
    // a member added to the record needs its own F entry.
    F(drbdIf, 1) F(drbdIfOrigin, 1) F(drbdIp0, 1) F(drbdIp1, 1) F(drbdNetmask, 1) F(drbdBondModeOrigin, 1)
    F(drbdMtuOrigin, 1) F(host0, 1) F(host1, 1) F(ip0, 1) F(ip1, 1) F(pingServIp, 1) F(corosyncKey, 1) F(haSn, 1)
    F(haSnCustom, 1) F(haModel, 1) F(haUnique, 1) F(haHostname, 1) F(haIfMain, 1) F(haGateway, 1) F(haIf, 12)
    F(haIp, 12) F(haNetmask, 12) F(haIfEnabled, 12) F(haBondIf, 12) F(haBondIp, 12) F(haBondNetmask, 12)
    F(haBondIfEnabled, 12) F(haMac, 12) F(mac0, 12) F(mac1, 12) F(beginTime, 1) F(isHybrid, 1) F(modelGroup, 1)
    F(model0, 1) F(model1, 1) F(maxdisks0, 1) F(maxdisks1, 1) F(sn0, 1) F(sn1, 1) F(lanNum, 1)
#undef F
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    conf = fuzz::tempDir() + "/ha.conf";
    saved = fuzz::tempDir() + "/ha.saved.conf";
    // The seeds cover quoted and bare values, a section header, a value longer than its slot, and
    // ha_if12, which lies past the indexed entries 0-11.
    fuzz::writeSeeds({
        "drbd_if=\"eth1\"\nhost0=\"node-a\"\nhost1=\"node-b\"\nip0=\"10.17.1.1\"\nip1=\"10.17.1.2\"\n"
        "ha_sn=\"2150ABC123456\"\nha_if0=\"eth0\"\nha_ip0=\"192.168.1.10\"\nha_netmask0=\"255.255.255.0\"\n"
        "ha_if_enabled0=\"yes\"\nmac0_0=\"00:11:32:aa:bb:cc\"\nis_hybrid=\"false\"\nlan_num=\"4\"\n",
        "[general]\nhost0 = node-with-a-name-of-more-than-sixty-four-characters-which-is-cut-to-fit\n"
        "corosync_key=\"secret1234567\"\nha_if11=bond0\nha_if12=too-far\n",
        "host0=\"a\"b\"\nhost1=\"tab\there\"\n",
        "; comment\n# comment\n",
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::writeFile(conf, std::string_view(reinterpret_cast<const char *>(data), size));
    HAConfRecord record;
    // Zeroing keeps slots that nothing sets as empty terminated strings, which the termination and
    // any checks rely on.
    memset(&record, 0, sizeof(record));
    int rc = ha_internal::confLoadFrom(conf.c_str(), &record);
    FUZZ_CHECK(rc == 0 || rc == -1);
    std::vector<Field> all = fields();
    size_t covered = 0;
    bool any = false;
    for (const Field &f : all) {
        const char *p = reinterpret_cast<const char *>(&record) + f.offset;
        // A width of w allows at most w-1 characters, so strnlen must find a NUL inside the slot.
        FUZZ_CHECK(strnlen(p, f.width) < f.width);
        any = any || p[0] != '\0';
        covered += f.width;
    }
    FUZZ_CHECK(covered == sizeof(record));
    // A failed load must leave every slot empty.
    FUZZ_CHECK(rc == 0 || !any);

    // Each run's save starts with no file, so nothing left by an earlier input can be read back.
    unlink(saved.c_str());
    if (ha_internal::confSaveTo(saved.c_str(), &record) == 0) {
        HAConfRecord again;
        // Zeroed like record, so memcmp also compares the bytes past each terminator.
        memset(&again, 0, sizeof(again));
        ha_internal::confLoadFrom(saved.c_str(), &again);
        FUZZ_CHECK(memcmp(&again, &record, sizeof(record)) == 0);
    }
    return 0;
}
