// The four disk command paths against canned kernel answers: what each code
// sends (registers, command block, direction, length, time-out), what comes
// back into the caller's buffer, and which answers count as failures.
#include "velm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <scsi/sg.h>
#include <string>
#include <vector>

namespace {

// What one ioctl carried.
struct Sent {
    // The ioctl request number exactly as the path under test passed it, compared against the
    // register, identity, SG and Marvell requests.
    unsigned long request = 0;
    // Set when the call got a null pointer; the code 9 probes in ProbesAndIoctlFailures expect
    // this for the ATA and Marvell paths.
    bool nullArg = false;
    std::vector<uint8_t> bytes;    // registers, command block or command area
    // The fields from here through senseLen are copied from the sg_io_hdr_t only for SG requests,
    // and stay zero for every other request.
    int direction = 0;
    unsigned length = 0;
    unsigned timeout = 0;
    int cmdLen = 0;
    int senseLen = 0;
    // The header's interface_id narrowed to a char; the SAT checks expect 'S'.
    char interfaceId = 0;
    unsigned inLen = 0, outLen = 0;   // the Marvell buffer's lengths
};

// The canned kernel: per request the result and errno; the bytes written
// back (data from 0x40 upward, a CHECK POWER MODE count), the SG_IO answer
// fields, the identity's word 0.
struct Kernel {
    // One entry per ioctl in call order, including the identity request, so tests clear it before
    // the call they inspect.
    std::vector<Sent> sent;
    // rc and err are the result and errno for every request except the identity one; only a zero
    // rc makes the fake write data or status back.
    int rc = 0;
    int err = 0;
    // Result of the identity request: -1 by default, so no cached identity exists unless a case
    // sets 0.
    int identityRc = -1;
    // Written into the first two bytes of the 512-byte identity, after zeroing it, only when
    // identityRc is 0.
    uint16_t identityWord0 = 0;
    // Written into byte 2 of a register buffer, or byte 9 of the Marvell command area when that
    // command is 0xE5; the path must copy it out to data[0].
    uint8_t count = 0;
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    // Copied into the header's sense buffer, cut to mx_sb_len bytes.
    std::vector<uint8_t> sense;
};
// A global because FakeIoctl is a plain function pointer with no context; SetUp and the
// failure-table loop reset it.
Kernel g_kernel;

// Writes 0x40 + i, wrapping through unsigned char: byte 192 gets 0x00 because 0x40 + 192 is 256.
// HasFill checks the same pattern, which a zeroed or 0xEE-filled buffer can never match.
void Fill(unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        p[i] = static_cast<unsigned char>(0x40 + i);
    }
}

// Stands in for the kernel: records what each call carried and answers from g_kernel; the fd is
// never used.
int FakeIoctl(int fd, unsigned long request, void *arg)
{
    (void)fd;
    Sent s;
    s.request = request;
    s.nullArg = arg == nullptr;
    // The identity request is answered first with its own result, ignoring rc and err, and sets
    // errno to EIO whatever the result.
    if (request == 0x030D) {
        if (g_kernel.identityRc == 0) {
            memset(arg, 0, 512);
            memcpy(arg, &g_kernel.identityWord0, 2);
        }
        g_kernel.sent.push_back(s);
        errno = EIO;
        return g_kernel.identityRc;
    }
    // Register request: the first four bytes are recorded; on success 512 data bytes follow them,
    // so the caller's buffer must hold 516 bytes.
    if (arg != nullptr && request == 0x031F) {
        auto *buf = static_cast<unsigned char *>(arg);
        s.bytes.assign(buf, buf + 4);
        if (g_kernel.rc == 0) {
            Fill(buf + 4, 512);
            buf[2] = g_kernel.count;
        }
    } else if (arg != nullptr && request == 0x2285) {
        // SG request: the header's command block and transfer fields are recorded before anything
        // is written back.
        auto *hdr = static_cast<sg_io_hdr_t *>(arg);
        s.bytes.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
        s.direction = hdr->dxfer_direction;
        s.length = hdr->dxfer_len;
        s.timeout = hdr->timeout;
        s.cmdLen = hdr->cmd_len;
        s.senseLen = hdr->mx_sb_len;
        s.interfaceId = static_cast<char>(hdr->interface_id);
        if (g_kernel.rc == 0) {
            // Data is written only for transfers from the device, so SG_DXFER_NONE and
            // SG_DXFER_TO_DEV leave the caller's buffer untouched.
            if (hdr->dxfer_direction == SG_DXFER_FROM_DEV) {
                Fill(static_cast<unsigned char *>(hdr->dxferp), hdr->dxfer_len);
            }
            hdr->status = g_kernel.status;
            hdr->host_status = g_kernel.hostStatus;
            hdr->driver_status = g_kernel.driverStatus;
            // The sense copy is bounded by mx_sb_len: a 22-byte AtaSense with a 32-byte limit
            // copies all 22 and sets sb_len_wr to 22.
            size_t n = std::min<size_t>(g_kernel.sense.size(), hdr->mx_sb_len);
            if (n > 0) {
                memcpy(hdr->sbp, g_kernel.sense.data(), n);
            }
            hdr->sb_len_wr = static_cast<unsigned char>(n);
        }
    } else if (arg != nullptr && request == 1) {
        // Marvell request: two 4-byte lengths, then the 10-byte command area at offset 8, whose
        // byte 6 holds the ATA command.
        auto *buf = static_cast<unsigned char *>(arg);
        memcpy(&s.inLen, buf, 4);
        memcpy(&s.outLen, buf + 4, 4);
        s.bytes.assign(buf + 8, buf + 8 + 10);
        if (g_kernel.rc == 0) {
            // Tested before Fill, because Fill starts at offset 14, which is that command byte,
            // and overwrites it.
            bool powerMode = buf[8 + 6] == 0xE5;
            Fill(buf + 8 + 6, 512);
            if (powerMode) {
                // Offset 17 is area byte 9, inside the filled range, so the count replaces one
                // fill byte.
                buf[8 + 9] = g_kernel.count;
            }
        }
    }
    // Every request other than identity, including unknown ones and null arguments, is recorded
    // and answers rc with errno set to err.
    g_kernel.sent.push_back(s);
    errno = g_kernel.err;
    return g_kernel.rc;
}

class SmartCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh Kernel per test, so results, sense and identity from an earlier test never carry
        // over.
        g_kernel = Kernel();
        VELMDiskIoctlSet(FakeIoctl);
    }
    void TearDown() override { VELMDiskIoctlSet(nullptr); }

    // One code down a command path: a code that the path does not know
    // (known false) answers -1 having sent nothing; a known one answers 0
    // having sent the command, as the one ioctl (oneCall) or the last of
    // them.  True when the command went out, for the checks of what it
    // carried (g_kernel.sent.back()).
    static bool Sends(SmartCommandInterface path, int code, unsigned char *data, bool known, bool oneCall = true)
    {
        // Cleared so the size checks count only this call.
        g_kernel.sent.clear();
        // fd 3 is arbitrary; FakeIoctl ignores it.
        int rc = path(3, code, data);
        if (!known) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(g_kernel.sent.empty());
            return false;
        }
        EXPECT_EQ(rc, 0);
        // The ATA path passes oneCall false because its IDENTIFY codes send the identity request
        // before the command.
        if (oneCall) {
            EXPECT_EQ(g_kernel.sent.size(), 1u);
            return g_kernel.sent.size() == 1;
        }
        EXPECT_FALSE(g_kernel.sent.empty());
        return !g_kernel.sent.empty();
    }
};

// Narrows int literals to bytes so case tables can write brace lists of hex values.
std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// True only when all n bytes match Fill's pattern from byte 0, meaning the path copied back data
// the fake wrote.
bool HasFill(const unsigned char *data, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (data[i] != static_cast<unsigned char>(0x40 + i)) {
            return false;
        }
    }
    return true;
}

// Each known code maps to the four register bytes sent, and reads marks the codes whose 512 data
// bytes come back into data.
TEST_F(SmartCommand, AtaRegistersPerCode)
{
    struct Case {
        int code;
        std::vector<uint8_t> regs;   // empty: nothing is sent, -1
        bool reads;
    };
    const std::vector<Case> cases = {
        {0, Bytes({0xB0, 1, 0xD8, 0}), false},
        {1, Bytes({0xB0, 0, 0xD0, 1}), true},
        {2, Bytes({0xB0, 1, 0xD1, 1}), true},
        {3, Bytes({0xB0, 6, 0xD5, 1}), true},
        {4, Bytes({0xE5, 0, 0, 0}), false},
        {5, {}, false},
        {6, Bytes({0xE0, 0, 0, 0}), false},
        {7, Bytes({0xEC, 0, 0, 1}), true},
        {8, Bytes({0xA1, 0, 0, 1}), true},
        {10, {}, false},
        {25, {}, false},
        {26, Bytes({0xB0, 0, 0xD5, 1}), true},
        {27, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // 0x80 is set so code 4's copied count differs from the zeroed buffer.
        g_kernel.count = 0x80;
        // Zeroed so HasFill is false whenever no data is copied back.
        unsigned char data[512] = {};
        // Both IDENTIFY codes ask for the kernel's cached identity first.
        if (!Sends(ata_command_interface, c.code, data, !c.regs.empty(), false)) {
            continue;
        }
        EXPECT_EQ(g_kernel.sent.back().request, 0x031FUL);
        EXPECT_EQ(g_kernel.sent.back().bytes, c.regs);
        EXPECT_EQ(HasFill(data, 512), c.reads);
        // Code 4 returns the count the kernel wrote into register byte 2 as data[0].
        if (c.code == 4) {
            EXPECT_EQ(data[0], 0x80);
        }
    }
}

// With identity word 0 of 0x8580, each identify code sends the other code's opcode; with 0x0040,
// or with no cached identity, each sends its own.
TEST_F(SmartCommand, AtaIdentifyOfPacketDevices)
{
    struct Case {
        int identityRc;
        uint16_t word0;
        int code;
        int opcode;
    };
    const std::vector<Case> cases = {
        {0, 0x8580, 7, 0xA1},   // a packet device answers the packet form
        {0, 0x8580, 8, 0xEC},
        {0, 0x0040, 7, 0xEC},
        {0, 0x0040, 8, 0xA1},
        {-1, 0x8580, 7, 0xEC},  // no cached identity: as asked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " word0 " + std::to_string(c.word0));
        g_kernel.sent.clear();
        g_kernel.identityRc = c.identityRc;
        g_kernel.identityWord0 = c.word0;
        unsigned char data[512];
        EXPECT_EQ(ata_command_interface(3, c.code, data), 0);
        // Exactly two calls: the identity request, then the command whose first register byte is
        // checked.
        ASSERT_EQ(g_kernel.sent.size(), 2u);
        EXPECT_EQ(g_kernel.sent[0].request, 0x030DUL);
        EXPECT_EQ(g_kernel.sent[1].bytes[0], c.opcode);
    }
    // identityRc is still -1 from the last case; code 1 must send only its command.
    g_kernel.sent.clear();
    unsigned char data[512];
    EXPECT_EQ(ata_command_interface(3, 1, data), 0);
    EXPECT_EQ(g_kernel.sent.size(), 1u) << "only the identify codes ask for the identity";
}

// Code 9 with null data is a probe. ATA and Marvell send one null-argument ioctl and treat EINVAL
// as success but EIO or ENODEV as failure; SAT answers 0 and SAS -1 without any ioctl.
TEST_F(SmartCommand, ProbesAndIoctlFailures)
{
    struct Case {
        SmartCommandInterface fn;
        const char *name;
        int rc, err;
        int expect;
        size_t calls;
    };
    const std::vector<Case> cases = {
        {ata_command_interface, "ata ok", 0, 0, 0, 1},
        {ata_command_interface, "ata EINVAL", -1, EINVAL, 0, 1},
        {ata_command_interface, "ata EIO", -1, EIO, -1, 1},
        {marvell_command_interface, "marvell ok", 0, 0, 0, 1},
        {marvell_command_interface, "marvell EINVAL", -1, EINVAL, 0, 1},
        {marvell_command_interface, "marvell ENODEV", -1, ENODEV, -1, 1},
        {sat_command_interface, "sat", -1, EIO, 0, 0},   // answers without asking
        {sas_command_interface, "sas", 0, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_kernel.sent.clear();
        g_kernel.rc = c.rc;
        g_kernel.err = c.err;
        EXPECT_EQ(c.fn(3, 9, nullptr), c.expect);
        ASSERT_EQ(g_kernel.sent.size(), c.calls);
        if (c.calls == 1) {
            EXPECT_TRUE(g_kernel.sent[0].nullArg);
        }
    }

    // Any real command whose ioctl fails answers -1 on every path; only the ATA path's error code
    // is also checked.
    g_kernel.rc = -1;
    g_kernel.err = EIO;
    QARNCErrSet(0, "", 0);
    unsigned char data[512];
    EXPECT_EQ(ata_command_interface(3, 1, data), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrDeviceIoctl);
    EXPECT_EQ(sat_command_interface(3, 1, data), -1);
    EXPECT_EQ(sas_command_interface(3, 15, data), -1);
    EXPECT_EQ(marvell_command_interface(3, 1, data), -1);
}

// Each known code has a 16-byte command block; sense length 32, time-out 20000 and interface 'S'
// are the same for all codes.
TEST_F(SmartCommand, SatCommandBlocks)
{
    struct Case {
        int code;
        std::vector<uint8_t> cdb;   // empty: unknown, nothing sent
    };
    // 0x85, protocol, form, 0, feature, 0, count, 0, LBA low, 0, mid, 0, high, 0, command, 0
    const std::vector<Case> cases = {
        {0, Bytes({0x85, 0x06, 0x0C, 0, 0xD8, 0, 0, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0})},
        {1, Bytes({0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0})},
        {2, Bytes({0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0})},
        {3, Bytes({0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 6, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0})},
        {4, Bytes({0x85, 0x06, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0})},
        {5, {}},
        {6, Bytes({0x85, 0x06, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0})},
        {7, Bytes({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0})},
        {8, Bytes({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0})},
        {11, {}},
        {26, Bytes({0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        unsigned char data[512];
        // 0xEE cannot match Fill, so HasFill is true only for blocks that transfer data in.
        memset(data, 0xEE, sizeof(data));
        if (!Sends(sat_command_interface, c.code, data, !c.cdb.empty())) {
            continue;
        }
        const Sent &s = g_kernel.sent[0];
        EXPECT_EQ(s.request, 0x2285UL);
        EXPECT_EQ(s.interfaceId, 'S');
        EXPECT_EQ(s.bytes, c.cdb);
        EXPECT_EQ(s.senseLen, 32);
        EXPECT_EQ(s.timeout, 20000u);
        // Byte 2 decides the direction. Code 1 has 0x0E, so it reads 512 bytes from the device and
        // gets the fill back; code 0 has 0x0C, so it transfers nothing with length 0.
        bool reads = c.cdb[2] == 0x0E;
        EXPECT_EQ(s.direction, reads ? SG_DXFER_FROM_DEV : SG_DXFER_NONE);
        EXPECT_EQ(s.length, reads ? 512u : 0u);
        EXPECT_EQ(HasFill(data, 512), reads);
    }
}

// Ten-byte blocks with a 30000 time-out. The transfer length need not match the allocation byte:
// code 12 asks for 64 but transfers 512, and code 17's bytes 7-8 give 0x0194, which is 404, yet it
// still transfers 512.
TEST_F(SmartCommand, SasCommandBlocks)
{
    struct Case {
        int code;
        std::vector<uint8_t> cdb;   // empty: unknown
        int direction;
        unsigned length;
    };
    const int in = SG_DXFER_FROM_DEV, none = SG_DXFER_NONE;
    const std::vector<Case> cases = {
        {9, {}, 0, 0},
        {10, Bytes({0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}), in, 36},
        {11, Bytes({0x12, 1, 0x80, 0, 252, 0, 0, 0, 0, 0}), in, 252},
        {12, Bytes({0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64, 0}), in, 512},
        {13, Bytes({0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56, 0}), in, 512},
        {14, Bytes({0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64, 0}), in, 512},
        {15, Bytes({0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0}), in, 512},
        {16, Bytes({0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20, 0}), in, 512},
        {17, Bytes({0x4D, 0, 0x50, 0, 0, 0, 0, 1, 0x94, 0}), in, 512},
        {18, Bytes({0x15, 0x11, 0, 0, 24, 0, 0, 0, 0, 0}), SG_DXFER_TO_DEV, 24},
        {19, Bytes({0x1A, 0, 0x1C, 0, 64, 0, 0, 0, 0, 0}), in, 512},
        {20, Bytes({0x1A, 0, 0x5C, 0, 64, 0, 0, 0, 0, 0}), in, 512},
        {21, Bytes({0x1A, 0, 0x0A, 0, 64, 0, 0, 0, 0, 0}), in, 512},
        {22, Bytes({0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}), in, 512},
        {23, Bytes({0x1B, 1, 0, 0, 1, 0, 0, 0, 0, 0}), none, 0},
        {24, Bytes({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), none, 0},
        {25, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), none, 0},
        {26, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        unsigned char data[512];
        memset(data, 0, sizeof(data));
        // Code 23's block carries 1 in byte 4 although data[0] is 3.
        data[0] = 0x03;   // START STOP UNIT takes bit 0 only
        if (!Sends(sas_command_interface, c.code, data, !c.cdb.empty())) {
            continue;
        }
        const Sent &s = g_kernel.sent[0];
        EXPECT_EQ(s.bytes, c.cdb);
        EXPECT_EQ(s.cmdLen, 10);
        EXPECT_EQ(s.timeout, 30000u);
        EXPECT_EQ(s.direction, c.direction);
        EXPECT_EQ(s.length, c.length);
    }
    g_kernel.sent.clear();
    // With null data, code 23 sends 0 in byte 4.
    EXPECT_EQ(sas_command_interface(3, 23, nullptr), 0);
    EXPECT_EQ(g_kernel.sent.at(0).bytes[4], 0) << "no data: stop";
}

// Every known code sends a 10-byte area in a buffer whose in and out lengths are both 540.
TEST_F(SmartCommand, MarvellCommandArea)
{
    struct Case {
        int code;
        std::vector<uint8_t> area;   // bytes 0-9; empty: -1, nothing sent
        bool reads;
    };
    const std::vector<Case> cases = {
        {0, Bytes({0x0C, 0, 0, 0, 6, 0, 0xB0, 1, 0xD8, 0}), false},
        {1, Bytes({0x0C, 0, 0, 0, 6, 0, 0xB0, 0, 0xD0, 1}), true},
        {2, Bytes({0x0C, 0, 0, 0, 6, 0, 0xB0, 1, 0xD1, 1}), true},
        {3, Bytes({0x0C, 0, 0, 0, 6, 0, 0xB0, 6, 0xD5, 1}), true},
        {4, Bytes({0x0C, 0, 0, 0, 6, 0, 0xE5, 0, 0, 0}), false},
        {5, Bytes({0x0C, 0, 0, 0, 6, 0, 0xE3, 0, 0, 0x2A}), false},
        {6, Bytes({0x0C, 0, 0, 0, 6, 0, 0xE0, 0, 0, 0}), false},
        {7, Bytes({0x0C, 0, 0, 0, 6, 0, 0xEC, 0, 0, 1}), true},
        {8, Bytes({0x0C, 0, 0, 0, 6, 0, 0xA1, 0, 0, 1}), true},
        {10, {}, false},
        {26, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        g_kernel.count = 0x99;
        // data[0] is 0x2A so code 5 shows it carried into area byte 9; the rest stays zero.
        unsigned char data[512] = {0x2A};
        if (!Sends(marvell_command_interface, c.code, data, !c.area.empty())) {
            continue;
        }
        EXPECT_EQ(g_kernel.sent[0].request, 1UL);
        EXPECT_EQ(g_kernel.sent[0].inLen, 540u);
        EXPECT_EQ(g_kernel.sent[0].outLen, 540u);
        EXPECT_EQ(g_kernel.sent[0].bytes, c.area);
        if (c.reads) {
            EXPECT_TRUE(HasFill(data, 512));
        }
        if (c.code == 4) {
            EXPECT_EQ(data[0], 0x99);
        }
    }
    // Code 5 goes through no other path.
    unsigned char timer[512] = {5};
    // A timer value in data[0] makes no difference: code 5 is unknown outside the Marvell path.
    EXPECT_EQ(ata_command_interface(3, 5, timer), -1);
    EXPECT_EQ(sat_command_interface(3, 5, timer), -1);
    EXPECT_EQ(sas_command_interface(3, 5, timer), -1);
}

// Descriptor sense with an ATA status return descriptor: key, count, status.
std::vector<uint8_t> AtaSense(uint8_t key, uint8_t count, uint8_t ataStatus)
{
    // The additional length 14 in byte 7 makes 8 + 14 = 22 bytes in all. One descriptor starts at
    // byte 8 with type 0x09 and length 0x0C, putting the count at byte 13 and the ATA status at
    // byte 21.
    std::vector<uint8_t> s(22, 0);
    s[0] = 0x72;
    s[1] = key;
    s[7] = 14;
    s[8] = 0x09;
    s[9] = 0x0C;
    s[13] = count;
    s[21] = ataStatus;
    return s;
}

// rc 0 with status 0x02 and driver 0x08 carries sense. SAT succeeds for key 0 or 1 with status
// 0x50 and copies the count to data[0], but fails on 0x51, 0x70, keys 5 or 0x0B, host status or
// driver 0x06. SAS test unit ready reports key 2 in data[0], and a positive Marvell result fails.
TEST_F(SmartCommand, AnswersThatCountAsFailures)
{
    struct Case {
        const char *name;
        SmartCommandInterface fn;
        int code;
        int rc;           // the ioctl's own result
        uint8_t status;
        uint16_t host, driver;
        std::vector<uint8_t> sense;
        int expect;
        int data0;        // -1: not looked at
    };
    const std::vector<Case> cases = {
        {"sat good", sat_command_interface, 1, 0, 0, 0, 0, {}, 0, -1},
        {"sat power mode, recovered error", sat_command_interface, 4, 0, 0x02, 0, 0x08,
         AtaSense(0x01, 0xFF, 0x50), 0, 0xFF},
        {"sat power mode, no sense", sat_command_interface, 4, 0, 0x02, 0, 0x08, AtaSense(0x00, 0x00, 0x50), 0,
         0x00},
        {"sat aborted with ERR", sat_command_interface, 7, 0, 0x02, 0, 0x08, AtaSense(0x0B, 0, 0x51), -1, -1},
        {"sat recovered but ERR", sat_command_interface, 4, 0, 0x02, 0, 0x08, AtaSense(0x01, 0, 0x51), -1, -1},
        {"sat recovered but DF", sat_command_interface, 4, 0, 0x02, 0, 0x08, AtaSense(0x01, 0, 0x70), -1, -1},
        {"sat illegal request", sat_command_interface, 1, 0, 0x02, 0, 0x08, AtaSense(0x05, 0, 0x50), -1, -1},
        {"sat host status", sat_command_interface, 1, 0, 0, 0x01, 0, {}, -1, -1},
        {"sat driver timeout", sat_command_interface, 1, 0, 0, 0, 0x06, {}, -1, -1},
        {"sas good", sas_command_interface, 11, 0, 0, 0, 0, {}, 0, -1},
        {"sas check condition", sas_command_interface, 11, 0, 0x02, 0, 0x08, {0x70, 0, 0x05}, -1, -1},
        {"sas host status", sas_command_interface, 15, 0, 0, 0x01, 0, {}, -1, -1},
        {"sas test unit ready, not ready", sas_command_interface, 25, 0, 0x02, 0, 0x08, {0x70, 0, 0x02}, 0, 0x02},
        {"sas test unit ready, host status", sas_command_interface, 25, 0, 0, 0x01, 0, {}, -1, -1},
        {"marvell positive", marvell_command_interface, 1, 2, 0, 0, 0, {}, -1, -1},
        {"marvell positive probe", marvell_command_interface, 4, 0x51, 0, 0, 0, {}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case because cases set different fields, and sense or status left from an
        // earlier case would otherwise leak into the next.
        g_kernel = Kernel();
        g_kernel.rc = c.rc;
        g_kernel.status = c.status;
        g_kernel.hostStatus = c.host;
        g_kernel.driverStatus = c.driver;
        g_kernel.sense = c.sense;
        unsigned char data[512];
        memset(data, 0xEE, sizeof(data));
        EXPECT_EQ(c.fn(3, c.code, data), c.expect);
        if (c.data0 >= 0) {
            EXPECT_EQ(data[0], c.data0);
        }
    }
}

}  // namespace
