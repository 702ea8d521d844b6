// Helpers shared by the parts of the sandbox appliance.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace sandbox::detail {

// Throws std::runtime_error("sandbox: <what>: <errno text>").
[[noreturn]] void fail(const std::string &what);
// Throws std::runtime_error("sandbox: <what>") without an errno text.
[[noreturn]] void failPlain(const std::string &what);

// Path operations inside a root given by an O_PATH descriptor.  Every path is
// resolved as if that directory were "/", also through absolute links.
int openIn(int rootFd, const std::string &path, int flags, mode_t mode = 0);   // -1 and errno
// The directory holding path (O_PATH, resolved inside the root) and the last
// component; -1 and errno when it is missing and makeParents is false.
int openParentIn(int rootFd, const std::string &path, std::string &leaf, bool makeParents);
void writeFileIn(int rootFd, const std::string &path, const std::string &content, mode_t mode);
std::string readFileIn(int rootFd, const std::string &path);   // "" when absent
// Copies a file of this machine to path inside the root.
void copyHostFileIn(int rootFd, const std::string &hostFile, const std::string &path, mode_t mode);
// Removes name below dirFd, a whole tree for a directory; never descends into
// another mounted filesystem.  A missing name is fine.
void removeAt(int dirFd, const std::string &name);

std::string readFd(int fd);
void writeFd(int fd, const std::string &data, const std::string &what);

// A host program run without a shell (for mkfs and debugfs), in the test's
// own mount namespace.
struct HostCommand {
    int status = -1;
    std::string out, err;
};
HostCommand runHost(const std::vector<std::string> &argv);

// A copy of the image file src at dst, which must not exist yet: its blocks
// of zeros left as holes, as in the images that mkfs makes.
void copyImage(const std::string &src, const std::string &dst);

// Detaches the loop device open on fd and closes fd (never throws).
void detachLoop(int fd) noexcept;

// The message text of a syslog datagram: without "<pri>", the time stamp
// "Mmm dd hh:mm:ss " and the tag "name[pid]: " or "name: ".
std::string syslogText(const std::string &datagram);

}  // namespace sandbox::detail
