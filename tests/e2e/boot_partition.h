// Boot partition 2 as the host sees it, for the tests that damage it or
// compare its bytes: host commands (debugfs, e2fsck) over its loop device,
// its bytes, and the wait until a dead run's mount of it has gone.
#pragma once

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A host command's exit status and standard output.
struct HostOutput {
    int status;
    std::string out;
};

HostOutput hostCommand(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    HostOutput h{0, ""};
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) {
        h.out.append(buf, n);
    }
    int status = pclose(p);
    h.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return h;
}

// The bytes of a block device.
std::string deviceBytes(const std::string &device)
{
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data;
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0;) {
        data.append(buf, static_cast<size_t>(n));
    }
    if (fd < 0) {
        throw std::runtime_error("cannot read " + device);
    }
    close(fd);
    return data;
}

// Once no filesystem of the device is mounted any more (the dead run's
// mount goes with the last process of its namespace).
void waitUntilUnmounted(const std::string &device)
{
    for (int i = 0; i < 500; ++i) {
        int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(device + " stays mounted");
}

}  // namespace
