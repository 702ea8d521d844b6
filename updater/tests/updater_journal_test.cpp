// The run's records as the next run reads them: what a journal, a backup
// marker and the record of the run in progress must hold to count, and
// that what a run writes reads back as it was.
#include "updt.h"
#include "updater_journal.h"
#include "sandbox.h"
#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A journal of a run of build 7400 that renamed the archive and copied the
// packages, then staged both with the checksum line.
const std::string kJournal =
    "7400\n"
    "state staged\n"
    "moved VelmUpgrade.tar.gz 2049 12 1700000000.123456789 2049 11 /volume1/upd@te/hda1.tgz\n"
    "copied VelmUpgradePackages 2050 40 1700000001.000000001 2050 33 /upd te/packages\n"
    "staged VelmUpgrade.tar.gz 2049 12\n"
    "staged checksum.velm 2049 13\n"
    "staged VelmUpgradePackages 2049 14\n";

TEST(StagingJournal, ReadsWhatARunWrites)
{
    StageJournal j;
    ASSERT_TRUE(UPDTJournalParse(kJournal, j));
    EXPECT_EQ(j.build, 7400);
    EXPECT_EQ(j.state, StageState::Staged);
    ASSERT_EQ(j.moves.size(), 2u);
    EXPECT_FALSE(j.moves[0].copied);
    EXPECT_EQ(j.moves[0].slot, SlotTgz);
    EXPECT_EQ(j.moves[0].entry, (FileIdentity{2049, 12}));
    EXPECT_EQ(j.moves[0].dir, (FileIdentity{2049, 11}));
    EXPECT_EQ(j.moves[0].changed, "1700000000.123456789");
    EXPECT_EQ(j.moves[0].origin, "/volume1/upd@te/hda1.tgz");
    EXPECT_TRUE(j.moves[1].copied);
    EXPECT_EQ(j.moves[1].origin, "/upd te/packages") << "an origin may hold blanks";
    ASSERT_NE(j.stagedMark(SlotChecksum), nullptr);
    EXPECT_EQ(j.stagedMark(SlotChecksum)->id, (FileIdentity{2049, 13}));
    EXPECT_EQ(j.stagedMark(SlotIndex), nullptr);
    EXPECT_EQ(UPDTJournalText(j), kJournal);
}

// A journal at "committed": the commit is on the disk, and only the copied
// sources it names are left to remove.
TEST(StagingJournal, ACommittedJournalNamesTheSourcesLeft)
{
    const std::string committed = "7400\n"
                                  "state committed\n"
                                  "copied VelmUpgradePackages 2050 40 1700000001.000000001 2050 33 /upd te/packages\n";
    StageJournal j;
    ASSERT_TRUE(UPDTJournalParse(committed, j));
    EXPECT_EQ(j.state, StageState::Committed);
    ASSERT_EQ(j.moves.size(), 1u);
    EXPECT_TRUE(j.moves[0].copied);
    EXPECT_EQ(j.moves[0].origin, "/upd te/packages");
    EXPECT_EQ(UPDTJournalText(j), committed);
}

// Anything but a whole journal of known lines counts as none: the next run
// then infers nothing from it.
TEST(StagingJournal, RefusesWhatIsNotWhole)
{
    const std::string head = "7400\nstate open\n";
    const std::string move = "moved VelmUpgradePackages 1 2 3.000000004 5 6 /upd@te/packages\n";
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut inside its last line", head + move.substr(0, 30)},
        {"no newline at the end", head + move.substr(0, move.size() - 1)},
        {"no state", "7400\n"},
        {"an unknown state", "7400\nstate done\n"},
        {"a build that is no number", "74x0\nstate open\n"},
        {"an unknown word", head + "taken VelmUpgradePackages 1 2\n"},
        {"an unknown name", head + "moved packages 1 2 3.000000004 5 6 /upd@te/packages\n"},
        {"a relative origin", head + "moved VelmUpgradePackages 1 2 3.000000004 5 6 upd@te/packages\n"},
        {"no origin", head + "moved VelmUpgradePackages 1 2 3.000000004 5 6\n"},
        {"the earlier form without the directory", head + "moved VelmUpgradePackages 1 2 3.000000004 /upd@te/packages\n"},
        {"a change time without nanoseconds", head + "moved VelmUpgradePackages 1 2 3 5 6 /upd@te/packages\n"},
        {"a staged line without its identity", head + "staged VelmUpgradePackages\n"},
        {"a staged line with more", head + "staged VelmUpgradePackages 1 2 3\n"},
        {"a name staged twice", head + "staged checksum.velm 1 2\nstaged checksum.velm 1 3\n"},
        {"a number too large", head + "staged checksum.velm 1 123456789012345678901\n"},
        // At "committed" a journal names copied sources, nothing of a staging.
        {"a moved line when committed", "7400\nstate committed\n" + move},
        {"a staged line when committed", "7400\nstate committed\nstaged checksum.velm 1 2\n"},
        {"whole when committed", "7400\nstate committed\nwhole\n"},
    };
    for (const auto &c : cases) {
        StageJournal j;
        EXPECT_FALSE(UPDTJournalParse(c.text, j)) << c.what;
    }
    StageJournal j;
    EXPECT_TRUE(UPDTJournalParse(head + move, j)) << "the table's own good row";
}

// Files of the records: root's own whole files only.  Run as root in a
// folder of the test's own.
class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(fchmod(fd_, 0700), 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    void write(const char *name, const std::string &text, uid_t uid = 0)
    {
        int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(fchown(fd, uid, 0), 0);
        close(fd);
    }
    testutil::TempDir dir_;
    int fd_ = -1;
};

TEST_F(RecordFiles, AJournalCountsOnlyAsRootsOwnFile)
{
    StageJournal j;
    EXPECT_EQ(UPDTJournalRead(fd_, j), RecordRead::None) << "no journal";
    write(UPDT_STAGING_JOURNAL, kJournal);
    EXPECT_EQ(UPDTJournalRead(fd_, j), RecordRead::Read);
    EXPECT_EQ(j.moves.size(), 2u);
    write(UPDT_STAGING_JOURNAL, kJournal, 1000);
    EXPECT_EQ(UPDTJournalRead(fd_, j), RecordRead::None) << "another user's file";
    EXPECT_TRUE(j.moves.empty());
    write(UPDT_STAGING_JOURNAL, kJournal.substr(0, kJournal.size() - 1));
    EXPECT_EQ(UPDTJournalRead(fd_, j), RecordRead::None) << "not whole";
    ASSERT_EQ(unlinkat(fd_, UPDT_STAGING_JOURNAL, 0), 0);
    ASSERT_EQ(symlinkat("elsewhere", fd_, UPDT_STAGING_JOURNAL), 0);
    EXPECT_EQ(UPDTJournalRead(fd_, j), RecordRead::None) << "a link";
}

// A marker that names what no boot file table holds, or that is not whole,
// is no marker of a run's.
TEST_F(RecordFiles, AMarkerCountsOnlyWhole)
{
    std::vector<std::string> names;
    RunningBuild running;
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, running), BackupMarker::None);
    write(UPDT_BOOT_BACKUP_MARKER, "zImage\n");
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, running), BackupMarker::Unreadable);
    write(UPDT_BOOT_BACKUP_MARKER, "123\nzImage\nnotaboot.file\n");
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, running), BackupMarker::Unreadable);
    write(UPDT_BOOT_BACKUP_MARKER, "123\nzImage", 0);
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, running), BackupMarker::Unreadable) << "not whole";
}

// The records name the running build as the run knows it (what its
// analysis read), whatever this machine's own VERSION says: a marker is
// written with it, and a finished backup counts as the running system's
// only by it.
TEST_F(RecordFiles, AMarkerNamesTheBuildTheRunKnows)
{
    RunningBuild running;
    running.set(7400);
    ASSERT_EQ(UPDTBackupMarkerWrite(fd_, {"zImage"}, running), 0);
    std::string text(64, '\0');
    int fd = openat(fd_, UPDT_BOOT_BACKUP_MARKER, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    text.resize(static_cast<size_t>(std::max<ssize_t>(read(fd, text.data(), text.size()), 0)));
    close(fd);
    EXPECT_EQ(text, "7400\nzImage\n");
    std::vector<std::string> names;
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, running), BackupMarker::Finished);
    EXPECT_EQ(names, std::vector<std::string>{"zImage"});
    RunningBuild other;
    other.set(7401);
    EXPECT_EQ(UPDTBackupMarkerRead(fd_, names, other), BackupMarker::OtherBuild);
    EXPECT_TRUE(names.empty());
}

// The record of the run in progress knows its volume by the identity of
// its root, and no other directory is taken for it.
TEST_F(RecordFiles, TheRunRecordNamesOneDirectory)
{
    RunRecord r;
    ASSERT_TRUE(UPDTRunRecordOf(fd_, dir_.path().c_str(), r));
    EXPECT_TRUE(UPDTRunRecordNames(r, fd_));
    int other = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(UPDTRunRecordNames(r, other));
    close(other);
    RunRecord relative;
    EXPECT_FALSE(UPDTRunRecordOf(fd_, "volume1", relative));
    EXPECT_FALSE(UPDTRunRecordOf(fd_, "/volume1\n", relative));
}

}  // namespace
