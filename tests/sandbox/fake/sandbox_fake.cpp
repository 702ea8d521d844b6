// The program behind the sandbox's plain fake tools (Appliance::fakeTool).
// A fake tool is a small file that names this program as its interpreter:
//   #!/.sandbox/fake
//   <call log>
//   <output file>
//   <exit status>
// so the kernel starts this program with the fake's path and the fake's
// arguments.  Like the shell fakes, it appends the arguments (separated by
// single blanks) as one line to the call log, copies the output file to
// standard output and exits with the status; being one small static program
// instead of a shell and cat, it starts in a fraction of their time.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A reader that went away ends the output, not the fake.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        fprintf(stderr, "sandbox fake: started without its file\n");
        return 127;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "sandbox fake: %s: %s\n", argv[1], strerror(errno));
        return 127;
    }
    std::string spec = readAll(fd);
    close(fd);
    std::string lines[4];
    size_t at = 0;
    for (std::string &line : lines) {
        size_t nl = spec.find('\n', at);
        if (nl == std::string::npos) {
            fprintf(stderr, "sandbox fake: %s: not a fake\n", argv[1]);
            return 127;
        }
        line = spec.substr(at, nl - at);
        at = nl + 1;
    }
    std::string call;
    for (int i = 2; i < argc; ++i) {
        call += i > 2 ? " " : "";
        call += argv[i];
    }
    call += '\n';
    int log = open(lines[1].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log >= 0) {
        writeAll(log, call);
        close(log);
    }
    int out = open(lines[2].c_str(), O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
        writeAll(STDOUT_FILENO, readAll(out));
        close(out);
    }
    return atoi(lines[3].c_str());
}
