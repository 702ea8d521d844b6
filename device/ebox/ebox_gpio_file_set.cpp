/*
 * Holds the two replaceable GPIO file accessors. The default writer sends the whole text and
 * closes the file, and the default reader takes the "gpio" key. VELMEBoxGpioFileSet swaps either
 * one in or restores the default.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_internal.h"
#include "qarnc_fd.h"
#include "qarnc_key_value.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole text into the attribute file, which is then closed: a part of
// a command word ("0x4" of "0x40") is another command.
int fileWrite(const char *path, const char *text)
{
    QARNCFd fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return 0;
    }
    size_t len = strlen(text);
    size_t done = 0;
    bool ok = true;
    while (done < len) {
        ssize_t n = write(fd.get(), text + done, len - done);
        // An interrupted write is retried, keeping the bytes already sent.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A failure at close also fails the call, so a return of 1 means that the whole text went out
    // and the file was closed.
    if (fd.close() != 0) {
        ok = false;
    }
    return ok ? 1 : 0;
}

int fileRead(const char *path, char *value, int size)
{
    return QARNCFileGetKeyValue(path, "gpio", value, size, 0) > 1 ? 1 : 0;
}

// These process-wide pointers serve every GPIO file access until VELMEBoxGpioFileSet replaces
// them.
VELMEBoxGpioWriteFn gWrite = fileWrite;
VELMEBoxGpioReadFn gRead = fileRead;

}  // namespace

int velm_ebox::gpioWriteText(const char *path, const char *text)
{
    return gWrite(path, text);
}

int velm_ebox::gpioReadText(const char *path, char *value, int size)
{
    return gRead(path, value, size);
}

void VELMEBoxGpioFileSet(VELMEBoxGpioWriteFn write, VELMEBoxGpioReadFn read)
{
    gWrite = write != nullptr ? write : fileWrite;
    gRead = read != nullptr ? read : fileRead;
}
