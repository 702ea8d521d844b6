// The recorder of the appliance's recorded disks: its program, started once
// the first recorded disk is made, the recordings and their log.
//
//   <base>/recorded/       the recorded disks' images (read directly)
//   <base>/recorder/       the recorder's FUSE mount over them: the loop
//                          devices' backing files, and its control files
//   <base>/recorder.log    the log (sandbox/recorder/sandbox_recorder.cpp)
//   <base>/recording.<n>/  the start images of the nth recording
#include "sandbox.h"
#include "sandbox_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {

using namespace detail;

namespace {

// How long the recorder may take to mount, and to end once unmounted.
constexpr int kRecorderStartMs = 10000;
constexpr int kRecorderEndMs = 5000;

// The log's record head (as the recorder writes it).
struct RecordHead {
    uint32_t kind;
    uint32_t nameLength;
    uint64_t offset;
    uint64_t length;
};

// The disk of an image's name in the log ("velmboot2.img").
std::string diskOf(const std::string &image)
{
    return image.size() > 4 && image.ends_with(".img") ? image.substr(0, image.size() - 4) : image;
}

// Waits up to ms for pid to end; true when it was reaped.
bool reapWithin(pid_t pid, int ms)
{
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (waited >= ms) {
            return false;
        }
        usleep(10000);
    }
}

}  // namespace

void Appliance::startRecorder()
{
    if (recorder_ > 0) {
        return;
    }
    const std::string images = base_ + "/recorded";
    const std::string mountPoint = base_ + "/recorder";
    for (const std::string &dir : {images, mountPoint}) {
        if (mkdir(dir.c_str(), 0700) != 0) {
            fail("mkdir " + dir);
        }
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const std::string err = base_ + "/recorder.err";
    const std::string parent = std::to_string(getpid());
    const std::string log = base_ + "/recorder.log";
    std::vector<std::string> argv = {SANDBOX_RECORDER_PROGRAM, parent, images, mountPoint, log, "3"};
    std::vector<char *> args;
    for (std::string &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *env[] = {path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    // Started, not forked, like every program of the sandbox: it outlives
    // nothing of the test process but serves its disks.
    pid_t pid;
    int e = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (e != 0) {
        close(ready[0]);
        errno = e;
        fail("start " + argv[0]);
    }
    recorder_ = pid;   // stopped at teardown from here on
    std::string said;
    pollfd p{ready[0], POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, kRecorderStartMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        char buf[16];
        ssize_t got = n > 0 ? read(ready[0], buf, sizeof(buf)) : 0;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        said.append(buf, static_cast<size_t>(got));
    }
    close(ready[0]);
    if (said != "ready\n") {
        int fd = open(err.c_str(), O_RDONLY | O_CLOEXEC);
        std::string why = fd >= 0 ? readFd(fd) : "";
        if (fd >= 0) {
            close(fd);
        }
        failPlain("the recorder did not start: " + why);
    }
    // Marks from inside the appliance: the recorder's mark file bound in.
    writeFile(kRecordingMarks, "", 0200);
    mountOn(host(kRecordingMarks), "bind", (mountPoint + "/.mark").c_str(), MS_BIND, "");
}

bool Appliance::stopRecorder() noexcept
{
    if (recorder_ <= 0) {
        return true;
    }
    const std::string mountPoint = base_ + "/recorder";
    // A loop device lets go of its file when its last opener closes it,
    // which may come a moment after the detach.
    bool unmounted = false;
    for (int attempt = 0; attempt < 200 && !unmounted; ++attempt) {
        unmounted = umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT;
        if (!unmounted && errno != EBUSY) {
            break;
        }
        if (!unmounted) {
            usleep(10000);
        }
    }
    if (!unmounted) {
        fprintf(stderr, "sandbox: umount %s: %s\n", mountPoint.c_str(), strerror(errno));
        // Detached from the tree at least: gone with its last user.
        unmounted = umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW | MNT_DETACH) == 0;
    }
    // Unmounted, the recorder's loop ends by itself; otherwise it is told.
    if (!reapWithin(recorder_, unmounted ? kRecorderEndMs : 0)) {
        kill(recorder_, SIGTERM);
        if (!reapWithin(recorder_, kRecorderEndMs)) {
            kill(recorder_, SIGKILL);
            waitpid(recorder_, nullptr, 0);
        }
    }
    recorder_ = -1;
    return unmounted;
}

void Appliance::writeRecorderControl(const std::string &file, const std::string &text) const
{
    if (recorder_ <= 0) {
        failPlain("no disk is recorded");
    }
    const std::string path = base_ + "/recorder/" + file;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    ssize_t n = write(fd, text.data(), text.size());
    int e = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        errno = n < 0 ? e : EIO;
        fail("write " + path);
    }
}

void Appliance::recordingStart()
{
    if (recorder_ <= 0) {
        failPlain("no disk is recorded");
    }
    // What each disk has taken is durable before the start: a flush of
    // each, through its loop device.
    for (const Disk &d : disks_) {
        if (d.recorded && fsync(d.fd) != 0) {
            fail("flush " + d.loop);
        }
    }
    const std::string dir = base_ + "/recording." + std::to_string(recordings_ + 1);
    if (mkdir(dir.c_str(), 0700) != 0) {
        fail("mkdir " + dir);
    }
    writeRecorderControl(".start", dir);
    ++recordings_;
}

void Appliance::recordingMark(const std::string &text)
{
    writeRecorderControl(".mark", text);
}

Recording Appliance::recording() const
{
    if (recordings_ == 0) {
        failPlain("no recording was started");
    }
    Recording r;
    const std::string dir = base_ + "/recording." + std::to_string(recordings_);
    for (const Disk &d : disks_) {
        struct stat st;
        const std::string image = dir + "/" + d.name + ".img";
        if (d.recorded && stat(image.c_str(), &st) == 0) {   // none for a disk made after the start
            r.start[d.name] = image;
        }
    }
    const std::string path = base_ + "/recorder.log";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    std::string log = readFd(fd);
    close(fd);
    // A record that the recorder is writing at this moment is left for a
    // later reading.
    for (size_t at = 0; at + sizeof(RecordHead) <= log.size();) {
        RecordHead head;
        memcpy(&head, log.data() + at, sizeof(head));
        const bool hasData = head.kind == 1 || head.kind == 4;
        const size_t size = sizeof(head) + head.nameLength + (hasData ? head.length : 0);
        // A zeros record's length is that of its range, not of its bytes.
        if (head.kind < 1 || head.kind > 4 || head.nameLength > 255 || (hasData && head.length > log.size())) {
            failPlain("a record of " + path + " is damaged at byte " + std::to_string(at));
        }
        if (at + size > log.size()) {
            break;
        }
        Recording::Event e;
        e.kind = head.kind == 1   ? Recording::Event::Write
                 : head.kind == 2 ? Recording::Event::Flush
                 : head.kind == 3 ? Recording::Event::Zeros
                                  : Recording::Event::Mark;
        e.disk = diskOf(log.substr(at + sizeof(head), head.nameLength));
        e.offset = head.offset;
        e.length = head.length;
        if (hasData) {
            e.data = log.substr(at + sizeof(head) + head.nameLength, head.length);
        }
        if (e.kind != Recording::Event::Mark && r.start.find(e.disk) == r.start.end()) {
            failPlain("the recording names a disk that this appliance does not record: " + e.disk);
        }
        r.events.push_back(std::move(e));
        at += size;
    }
    return r;
}

size_t Recording::writes() const
{
    size_t n = 0;
    for (const Event &e : events) {
        n += e.kind == Event::Write || e.kind == Event::Zeros;
    }
    return n;
}

size_t Recording::writesBeforeMark(const std::string &text, int nth) const
{
    size_t n = 0;
    int seen = 0;
    for (const Event &e : events) {
        n += e.kind == Event::Write || e.kind == Event::Zeros;
        if (e.kind == Event::Mark && e.data == text && ++seen == nth) {
            return n;
        }
    }
    throw std::runtime_error("sandbox: the recording has no mark \"" + text + "\" #" + std::to_string(nth));
}

size_t Recording::firstWriteOf(const std::string &disk, size_t after) const
{
    size_t n = 0;
    for (const Event &e : events) {
        if (e.kind == Event::Write || e.kind == Event::Zeros) {
            ++n;
            if (n > after && e.disk == disk) {
                return n;
            }
        }
    }
    return 0;
}

}  // namespace sandbox
