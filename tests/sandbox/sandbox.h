// The sandbox appliance: a throwaway appliance root in which tests run the
// program (or a piece of library code) as root without touching this
// machine's own files or devices.
//
// The first Appliance of a process moves that process into a private mount
// namespace (all mounts made private), so every mount the fixture makes
// (volumes, the /usr overlay, /dev, /proc/sys/kernel) is seen only by this
// process and its sandboxed children and disappears when it exits.  Each run
// then enters new pid, ipc, uts and mount namespaces and chroots into the
// root; its pid 1 collects syslog messages from the root's /dev/log and
// enforces the time limit.
//
// Inside the root:
//   /usr            overlay: host /usr read-only below, a writable upper layer
//                   (fake tools may be placed anywhere under /usr)
//   /bin /sbin /lib /lib64   links into usr/
//   /dev            tmpfs with null, zero, random, urandom, fd, stdin,
//                   stdout, stderr, the log socket "log" and the block device
//                   nodes declared with disk()
//   /proc           a procfs of the run's own pid namespace, with a tmpfs
//                   over /proc/sys/kernel holding the kernelEntry() files
//   /etc /etc.defaults /tmp /var/log /run /root /initrd   plain directories
//   /var/run        a link to ../run
//   /.sandbox       the fixture's own files (call logs and outputs of fakes,
//                   the program behind the plain fakes, the recorder's marks)
// Nothing of the host's /dev, /etc, /tmp, /var, /run or /proc/sys is visible.
//
// The files of the appliance are reached from the test through the methods
// below, which resolve every path inside the root (an absolute link planted in
// the appliance points into the appliance, never at this machine's files).
// host() gives the plain host path for reading only.
//
// Each run leaves its standard output, standard error, syslog datagrams and
// result in base()/runs/<n>.* for inspection.  Fixture errors (a failing
// system call, a missing tool) throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace sandbox {

struct RunResult {
    int status = -1;            // exit status 0..255; -1 when killed by a signal
    int signal = 0;             // the signal that ended it, if any
    bool timedOut = false;      // killed because the time limit ran out
    std::string out;            // standard output of the command
    std::string err;            // standard error of the command
    // Message texts without priority, time stamp and tag, otherwise exact (a
    // newline at the end of a message stays).
    std::vector<std::string> syslog;
    std::vector<std::string> syslogRaw;  // the datagrams as received
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// True when some line contains a match of the regular expression (use ^ and
// $ to match a whole line); and the lines one per row, for failure messages.
bool hasLine(const std::vector<std::string> &lines, const std::string &pattern);
std::string allLines(const std::vector<std::string> &lines);
// The lines that one source file logged ("name.cpp:LINE text"), in their
// order, each as its text alone: the log's readers go by the file's name
// and the texts, and the line numbers move with every change.
std::vector<std::string> sourceLines(const std::vector<std::string> &lines, const std::string &source);
// The lines of a text, without their newlines ("" gives none; a last line
// without a newline counts).
std::vector<std::string> splitLines(const std::string &text);

// For checksum files: the CRC that the POSIX cksum prints first for data.
uint32_t posixCksum(const std::string &data);
// The checksum line "CRC SIZE NAME POSITION SUM" of a file of at least four
// bytes whose sample is taken at offset 0 (the position stored is offset +
// size), ending in a newline.
std::string checksumLine(const std::string &name, const std::string &content);
// n bytes from a generator seeded with seed: the same bytes for the same seed.
std::string randomBytes(size_t n, unsigned seed);
// Seconds of the steady clock since start.
double secondsSince(std::chrono::steady_clock::time_point start);

class Appliance;

// What the recorded disks of an appliance were given, in the order they
// took it (Appliance::recording): their writes and flushes, and the marks
// that the test and the programs in the appliance put among them.
struct Recording {
    struct Event {
        enum Kind {
            Write,   // data at offset
            Zeros,   // length bytes of zeros at offset (a discard, a write of zeros)
            Flush,   // what the disk had taken before is on its medium
            Mark,    // data: the mark's text
        } kind;
        std::string disk;   // the disk's name ("" for a mark)
        uint64_t offset = 0;
        uint64_t length = 0;
        std::string data;
    };
    // Each disk's image as it was when the recording began (host paths).
    std::map<std::string, std::string> start;
    std::vector<Event> events;

    // The writes (Write and Zeros) in all, counted from 1 in the order of
    // the events.
    size_t writes() const;
    // How many writes came before the nth mark with exactly this text;
    // throws when there is no such mark.
    size_t writesBeforeMark(const std::string &text, int nth = 1) const;
    // The number of the first write of disk after write `after`, or 0.
    size_t firstWriteOf(const std::string &disk, size_t after = 0) const;
};

// A state in which a power cut can leave the recorded disks: every write
// up to the cut has reached its disk, none after it; of those, `lost` are
// the ones that the disks' volatile caches lost, each of them a write that
// no flush of its disk before the cut made durable.  A disk's cache may
// keep any subset of what it took since its last flush.
struct CrashState {
    size_t cut = 0;              // the last write that reached a disk (0: none)
    std::vector<size_t> lost;    // ascending
    std::string description;     // where the cut lies and what is lost, for failure messages
};

// Which crash states of a recording crashStates lists: those whose cut lies
// after write `from` and up to write `to`; with prefixes, each such cut
// with every write up to it; and per flush epoch (the writes between two
// flushes of any disk, as far as they lie in the range) that many states
// at a random cut with a random subset of what the disks' caches hold then
// lost, at least one write (drawn from seed: the same recording and seed
// give the same states; a draw that repeats a state is left out).
struct CrashStateChoice {
    size_t from = 0;
    size_t to = SIZE_MAX;
    bool prefixes = true;
    int subsetsPerEpoch = 0;
    unsigned seed = 1;
};
// The states, cheaply: their cuts, losses and descriptions, no images.
std::vector<CrashState> crashStates(const Recording &r, const CrashStateChoice &choice);
// The images of one state: for each disk of the recording, its start image
// with the state's writes applied, made afresh at images[disk] (a host path).
void crashStateImages(const Recording &r, const CrashState &s, const std::map<std::string, std::string> &images);

// What is at an appliance path, for tests of names that must end as root's
// own: "file uid 0 mode 644 links 1", "directory uid 1000 mode 755",
// "link uid 1000", "fifo uid 0", "other", or "absent".
std::string fileForm(const Appliance &a, const std::string &path);
inline const char kRootsOwnFile[] = "file uid 0 mode 644 links 1";
// The appliance paths of the entries that were moved aside from path
// ("<dir>/.foreign-<name>.<16 hex digits>"), sorted.
std::vector<std::string> movedAside(const Appliance &a, const std::string &path);

class Appliance {
public:
    // A fresh appliance under $TMPDIR (or /tmp).  Kept after the test when the
    // environment variable SANDBOX_KEEP is set.
    Appliance();
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // The host path of the appliance root, and of a path inside it.
    const std::string &root() const { return root_; }
    std::string host(const std::string &path) const;
    // The test's folder that holds the root, the disk images and the run files.
    const std::string &base() const { return base_; }

    // Files inside the appliance (paths are appliance paths; missing parent
    // directories are made with mode 0755).
    void writeFile(const std::string &path, const std::string &content, unsigned mode = 0644);
    std::string readFile(const std::string &path) const;   // "" when absent
    bool exists(const std::string &path) const;            // lstat
    void makeDir(const std::string &path, unsigned mode = 0755);
    void symlink(const std::string &target, const std::string &path);
    void remove(const std::string &path);                  // file or whole tree
    // A key/value file: one line key="value" per pair, in order.
    void keyValueFile(const std::string &path, const KeyValues &pairs);
    // Copies a host file (e.g. the built program) into the appliance.
    void install(const std::string &hostFile, const std::string &path, unsigned mode = 0755);

    // System identity: the same keys in "/etc/velminfo.conf" and
    // "/etc.defaults/velminfo.conf" (merged with what they already hold).
    void systemInfo(const KeyValues &pairs);
    // "/etc.defaults/VERSION" of the installed system.
    void systemVersion(const KeyValues &pairs);

    // "/proc/sys/kernel/<name>" as seen inside the runs; kept across runs.
    void kernelEntry(const std::string &name, const std::string &value);
    std::string readKernelEntry(const std::string &name) const;

    // Procfs entries that the appliance's kernel shows otherwise than this
    // machine's: a file bound over the existing "/proc/<name>" (name without
    // '/', e.g. "devices") inside the runs, which may rewrite it; kept across
    // runs.
    void procFile(const std::string &name, const std::string &content);

    // A normal system has "/initrd"; a network install has not.
    void networkInstall(bool yes);

    // A data volume: a tmpfs of exactly sizeKB kilobytes mounted at path
    // (space checks can be tested to the kilobyte).  Its content stays
    // readable through host() after the runs.  tmpfs counts whole 4 KB pages:
    // statfs of an empty volume shows f_bavail * f_bsize == sizeKB * 1024, so
    // sizeKB must be a multiple of 4; every file takes its size rounded up to
    // whole pages, directories take none.
    void volume(const std::string &path, long long sizeKB);
    // A data volume on a disk of this appliance (made with DiskFs::Ext4):
    // its filesystem mounted at path as ext4, so that what the runs write
    // reaches the disk as on an appliance's volume, through the
    // filesystem's cache and journal.  Unmounted at teardown before the
    // disk is detached.
    void volumeOnDisk(const std::string &path, const std::string &diskName);
    // A folder of the appliance's root filesystem on a disk of this
    // appliance (made with DiskFs::Ext2): its filesystem mounted at path as
    // ext2, the type of the appliance's root filesystem, so that what the
    // runs write there reaches the disk through the filesystem's cache, with
    // no journal.  Unmounted at teardown before the disk is detached.
    void rootFolderOnDisk(const std::string &path, const std::string &diskName);

    // A disk or partition: an image of sizeKB kilobytes with a filesystem of
    // type fs holding `files` (appliance-independent relative paths ->
    // content), attached to a loop device and present as the block node
    // "/dev/<name>" (e.g. "sda2", "md0", "velmboot2").  Detached at teardown,
    // also when the test fails.
    enum class DiskFs {
        Ext2,         // no journal
        Ext4,         // ext4 with its journal and mke2fs's default features
        // Journaled, with only the features that a mount as ext2 accepts:
        // the kernel's ext4 driver mounts it as type ext2 and keeps its
        // journal (for programs that mount a partition as ext2).
        Ext4AsExt2,
    };
    // A recorded disk (recorded) has its loop device attached to its image
    // through the recorder, a FUSE filesystem of the test's own (served by
    // a small program, sandbox/recorder/), opened for direct I/O: every
    // write and every flush that the loop device makes reaches the recorder
    // as the loop device makes it, and is logged in order with those of the
    // other recorded disks.  See recordingStart.
    void disk(const std::string &name, long long sizeKB,
              const std::map<std::string, std::string> &files = {}, DiskFs fs = DiskFs::Ext2,
              bool recorded = false);
    // A disk made from an image file of this machine (one that
    // diskImagesAsAtPowerCut or crashStateImages made, say): the file is
    // copied into the test's folder and attached as disk() attaches its own.
    void diskFromImage(const std::string &name, const std::string &hostImage, bool recorded = false);

    // A recording of the recorded disks begins: each is flushed, and their
    // images as they are then (taken as durable) become the recording's
    // start; from then on every write, flush and mark is kept.  A later
    // call begins a new recording (the start images of an earlier one stay).
    void recordingStart();
    // The recording since recordingStart, as far as the disks have taken it
    // (what a filesystem on them still caches is not in it).
    Recording recording() const;
    // A mark in the recording, between what the disks took before and after
    // it; from inside the appliance, a write of the text to kRecordingMarks.
    void recordingMark(const std::string &text);
    // The appliance path of the recorder's marks (present once a disk is
    // recorded): each write to it, of a line, is one mark.
    static constexpr char kRecordingMarks[] = "/.sandbox/mark";
    // Copies of disks (name -> host path of the copy) as a power cut would
    // leave them: what their loop devices have written, and nothing that a
    // filesystem on them still holds in its cache; all of them at one
    // moment at which none of the devices was writing.  Meant for a moment
    // at which every program that writes to them is stopped.
    void diskImagesAsAtPowerCut(const std::map<std::string, std::string> &copies) const;
    // The host loop device behind a disk, and the files on it after a run:
    // the content of one file ("" when absent), the relative paths of all
    // entries that are not directories, sorted, and those with their content.
    std::string diskLoopDevice(const std::string &name) const;
    std::string diskReadFile(const std::string &name, const std::string &relPath) const;
    std::vector<std::string> diskListFiles(const std::string &name) const;
    std::map<std::string, std::string> diskFiles(const std::string &name) const;

    // A fake program at an appliance path.  Each call appends its arguments
    // (argv[1..], separated by single blanks) as one line to its call log,
    // prints `out` on standard output and exits with `status`.  It is one
    // small program, no shell: the fake for tools that a test runs
    // thousands of times.
    void fakeTool(const std::string &path, const std::string &out = "", int status = 0);
    // A fake program with its own shell body (run by /bin/sh; "$@" are its
    // arguments); its calls are logged the same way before the body runs.
    void fakeToolScript(const std::string &path, const std::string &body);
    std::vector<std::string> toolCalls(const std::string &path) const;

    // For checksum files: "/usr/bin/cksum" as the system calls it ("-o",
    // "3", one file), a stand-in over the host's POSIX cksum that prints
    // "CRC SIZE NAME"; any other form is refused, and a file name holding
    // "unreadable" fails as a read error would.
    void cksumTool();

    // Runs argv (argv[0] an appliance path) in working directory cwd, with
    // PATH=/usr/sbin:/usr/bin:/sbin:/bin and HOME=/root as the environment and
    // /dev/null as standard input.  A program that cannot be started ends with
    // status 127 and says why on standard error.  When the time limit runs
    // out, every process of the run is killed (timedOut, signal SIGKILL).
    RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "/",
                  int timeoutSeconds = 60);
    // Runs fn inside the appliance (chrooted, as root, in the run's own
    // namespaces, with the same environment, working directory "/") in a
    // child process; its result is the exit status (0..255).  The function
    // reports through its result and output only: test assertions made inside
    // it do not reach the test.
    RunResult runFunction(const std::function<int()> &fn, int timeoutSeconds = 60);

private:
    std::string base_;   // the test's folder: root/, usr upper layer, disks, runs
    std::string root_;
    int rootFd_ = -1;    // O_PATH descriptors of the root and the kernel entries
    int kernelFd_ = -1;
    int runs_ = 0;
    struct Disk {
        std::string name, image, loop;
        int fd = -1;     // held open: with autoclear the loop goes when it closes
        bool recorded = false;
    };
    std::vector<Disk> disks_;
    std::vector<std::string> mounts_;   // made by the fixture, undone in reverse
    pid_t recorder_ = -1;               // the recorder's program, once a disk is recorded
    int recordings_ = 0;

    void layOut();
    void checkNewDisk(const std::string &name) const;
    void attachDisk(const std::string &name, const std::string &image, bool recorded);
    // The image of a new disk: in the recorder's folder when recorded.
    std::string diskImage(const std::string &name, bool recorded);
    void startRecorder();
    // Unmounts the recorder and waits for its program; false when the
    // mount stays.
    bool stopRecorder() noexcept;
    void writeRecorderControl(const std::string &file, const std::string &text) const;
    // The host directory that an appliance directory resolves to.
    std::string resolvedDir(const std::string &path);
    RunResult runIn(const std::string &cwd, const std::function<int()> &body, int timeoutSeconds);
    void mountOn(const std::string &hostDir, const char *type, const char *source,
                 unsigned long flags, const std::string &options);
    void mergeKeyValues(const std::string &path, const KeyValues &pairs);
    void writeFake(const std::string &path, const std::string &body);
    const Disk &findDisk(const std::string &name) const;
    // The disk's entries that are not directories, sorted; with contents, the
    // content of each regular file too.
    std::vector<std::string> dumpDisk(const std::string &name, std::map<std::string, std::string> *contents) const;
    void teardown() noexcept;
};

}  // namespace sandbox
