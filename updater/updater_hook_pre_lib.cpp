// The pre-update hooks: the virtual machine cluster's preparation, the HA
// peer's message handler and disk information, the device-bound vault, and
// the page-table-isolation setting of the peer.
#include "ha.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "updater_hook_internal.h"
#include "updt_hook.h"
#include "updt_vault.h"
#include "updt_xqc.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sodium.h>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Every message goes to syslog at LOG_ERR, with whatever QARNC_SITE_ARGS expands to filling the
// "%s:%d" prefix; __VA_OPT__ drops the extra comma when the format has no arguments, so
// PRE_LOG("text") also compiles.
#define PRE_LOG(format, ...) syslog(LOG_ERR, "%s:%d " format, QARNC_SITE_ARGS __VA_OPT__(, ) __VA_ARGS__)

constexpr const char kHaInfo[] = "/var/packages/Pairvane/INFO";
constexpr const char kHaWorkDir[] = "/tmp/ha";
constexpr const char kHandlerCopy[] = "/tmp/ha/handle_ais.sh";

// Only the existence of the HA package's INFO file is tested; any access failure counts as the
// legacy layout, which decides which handler layout the hooks push and which tool paths
// SetRemoteKPTI uses.
bool haCurrentLayout()
{
    return access(kHaInfo, F_OK) == 0;
}

// The HA package's working folder in world-writable /tmp: the peer runs the
// handler script that is put there as root, and the answers found there are
// believed.  So it is used only as root's own folder, made when missing;
// what another user made at its name is moved aside.
bool haWorkDirIsRoots()
{
    // A negative result means the folder could not be made root's own; each caller then skips its
    // copy or answer step and logs its own failure as well.
    if (QARNCFileClaimForRoot(kHaWorkDir, S_IFDIR, 0) < 0) {
        PRE_LOG("%s is not a folder that only root can write", kHaWorkDir);
        return false;
    }
    return true;
}

// One word of a tool's output, cut to size - 1 bytes; false when the tool
// cannot be started or prints none.
bool toolWord(const char *tool, const char *option, char *word, size_t size)
{
    // The argument list ends with a null pointer of type const char *, so the variadic call
    // receives a real pointer; the tool runs with just the one option.
    FILE *stream = QARNCPopen(tool, "r", option, static_cast<const char *>(nullptr));
    if (stream == nullptr) {
        return false;
    }
    // The stream is closed whether or not a word was read, so a tool that prints nothing is still
    // reaped.
    bool ok = UPDTToolWordRead(stream, word, size);
    QARNCPclose(stream);
    return ok;
}

// One of two fixed layouts: the tool, the handler script copied to /tmp/ha, the rsync password
// option, and whether it is the current layout, which picks the sed branches and how the peer is
// told.
struct HaLayout {
    const char *velmha;
    const char *handler;
    const char *passwordOption;
    bool current;
};

constexpr HaLayout kCurrentLayout = {
    "/var/packages/Pairvane/target/sbin/velmha",
    "/var/packages/Pairvane/target/sbin/handle_ais.sh",
    "--password-file=/var/packages/Pairvane/etc/confsync/rsync.pw",
    true,
};

constexpr HaLayout kLegacyLayout = {
    "/usr/velm/velmha/sbin/velmha",
    "/usr/velm/velmha/sbin/handle_ais.sh",
    "--password-file=/usr/velm/velmha/etc/confsync/rsync.pw",
    false,
};

// Patches the handler script with the layout's branches and pushes it to
// the peer; with the older layout the peer is then told of the update.
int updateRemoteHandler(const HaLayout &layout)
{
    // The status word is cut to 63 bytes and must equal "healthy" exactly.
    char status[64] = {};
    if (!toolWord(layout.velmha, "--status", status, sizeof(status))) {
        PRE_LOG("Failed to get HA status");
        return -1;
    }
    // Any other status is not a failure: the hook returns 0 and the update goes on without
    // touching the peer's handler.
    if (strcmp(status, "healthy") != 0) {
        PRE_LOG("HA is not healthy(%s), skip run pre hook", status);
        return 0;
    }
    // The name is needed only by the legacy crm_node message, yet failing to read it stops both
    // layouts before anything is copied.
    char remoteName[1024] = {};
    if (!toolWord(layout.velmha, "--remote-name", remoteName, sizeof(remoteName))) {
        PRE_LOG("Failed to get remote host name");
        return -1;
    }
    char drbdIp[1024] = {};
    // A failed popen leaves drbdIp empty, which is reported just below; an open stream stays open
    // until the shared close at the end.
    FILE *ipStream = QARNCPopen(layout.velmha, "r", "--remote-drbdip", static_cast<const char *>(nullptr));
    if (ipStream != nullptr) {
        UPDTDrbdAddressRead(ipStream, drbdIp, sizeof(drbdIp));
    }
    // result becomes 0 only on the two success ends; every other branch logs and falls through to
    // the close of the address stream.
    int result = -1;
    char destination[1024];
    if (drbdIp[0] == '\0') {
        PRE_LOG("Failed to get remote drbd ip");
    } else if (!haWorkDirIsRoots() || QARNCExec("/bin/cp", "-f", layout.handler, kHandlerCopy, nullptr) != 0) {
        // A copy that did not complete would push a stale script as a success.
        PRE_LOG("Failed to recover file: %s", kHandlerCopy);
    } else {
        // Only the current layout tells the peer's web API the upgrade status; a negative exit is
        // logged and the push still goes ahead.
        if (layout.current &&
            QARNCExec(layout.velmha, "--send-webapi-to-remote", "VELM.Core.Upgrade", "status", "1") < 0) {
            PRE_LOG("Failed to send remote webapi, continue");
        }
        // The cp -f above rebuilds the copy from the package's script on each run, so the sed
        // inserts never pile up; the current layout needs both of its inserts to exit 0, the
        // legacy one needs its single insert.
        bool patched = layout.current
                           ? QARNCExec("/bin/sed", "-i", UpdtHaPatchCheckBranch, kHandlerCopy, nullptr) == 0 &&
                                 QARNCExec("/bin/sed", "-i", UpdtHaPassiveStartBranch, kHandlerCopy, nullptr) == 0
                           : QARNCExec("/bin/sed", "-i", UpdtHaPreUpdateBranch, kHandlerCopy, nullptr) == 0;
        if (!patched) {
            PRE_LOG("Failed to sed file: %s", kHandlerCopy);
        } else if (snprintf(destination, sizeof(destination), "root@%s::velmha_root", drbdIp) >=
                       static_cast<int>(sizeof(destination)) ||
                   QARNCExecl("/usr/bin/rsync", ExecDefaultFlags, "--port=874", "-ltsRcp", layout.passwordOption,
                              kHandlerCopy, destination, static_cast<const char *>(nullptr)) != 0) {
            PRE_LOG("Failed to sync the updated handle ais file to remote");
        } else if (!layout.current) {
            // The legacy peer learns of the update through a crm_node message "UPDT_PRE", the same
            // label that UpdtHaPreUpdateBranch adds to its handler.
            char node[1024];
            char mesg[1024];
            snprintf(node, sizeof(node), "--node=%s", remoteName);
            snprintf(mesg, sizeof(mesg), "--mesg=%s", "UPDT_PRE");
            // Here only a negative exit counts as failure, unlike cp, sed and rsync, which must
            // return exactly 0.
            if (QARNCExec("/bin/crm_node", node, mesg, nullptr, nullptr) < 0) {
                PRE_LOG("Failed to send ais to remote");
            } else {
                result = 0;
            }
        } else {
            result = 0;
        }
    }
    if (ipStream != nullptr) {
        QARNCPclose(ipStream);
    }
    return result;
}

// Both calls must return exactly 1; any other value from either means the handler hooks do nothing
// and succeed.
bool haActive()
{
    return HAIsRunning() == 1 && HAIsRoleActive() == 1;
}

void sleepMs(long ms)
{
    // Widened before multiplying so a large count cannot overflow long: 250 ms becomes 250000
    // microseconds.
    QARNCProcSleepUs(static_cast<long long>(ms) * 1000, nullptr);
}

// The JSON text's member name as a boolean, when it is one.
bool jsonBoolMember(json_object *object, const char *name, bool *value)
{
    // *value is left untouched unless the object exists, is an object, has the member, and the
    // member is a JSON boolean; {"success":1} or {"success":"true"} therefore fails.
    json_object *member = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object) ||
        !json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, json_type_boolean)) {
        return false;
    }
    *value = json_object_get_boolean(member) != 0;
    return true;
}

// The local setting; false when it cannot be read.
bool localKptiSetting(bool *enabled)
{
    FILE *stream = QARNCPopen("/usr/velm/bin/velmwebapi", "r", "--exec", "api=VELM.Core.Hardware.SpectreMeltdown",
                              "method=get", "version=1", static_cast<const char *>(nullptr));
    if (stream == nullptr) {
        PRE_LOG("Failed to get KPTI setting");
        return false;
    }
    // text starts null because ReadFromPipe refuses a non-null *out; ok becomes true only when the
    // read and the parse both succeed.
    bool ok = false;
    char *text = nullptr;
    if (ReadFromPipe(stream, &text) == 0) {
        PRE_LOG("Failed to read process output");
    } else {
        ok = UPDTKptiSettingParse(text, enabled);
        if (!ok) {
            PRE_LOG("Failed to check KPTI resposne");
        }
    }
    QARNCPclose(stream);
    free(text);
    return ok;
}

}  // namespace

// The virtual machine cluster prepares for the new system; the passive node
// of an HA pair is updated by its peer and leaves this to it.
int PrepareXQCUpgrade()
{
    if (XQCIsRunning() == 0) {
        return 0;
    }
    // Unlike haActive, only an exact 0 from HAIsRoleActive skips here; a system without HA running
    // goes on to the preparation.
    if (HAIsRunning() != 0 && HAIsRoleActive() == 0) {
        QARNC_LOG(LOG_ERR, "Passvie node for DUO, skip virtualization analyze");
        return 0;
    }
    // The preparation's result is mapped to the hook's exit code by UPDTXQCExitCode.
    return UPDTXQCExitCode(XQCUpgradePrepare());
}

int UpdateRemoteHandleAisLegacy()
{
    // Works only on the active node with the legacy layout (no INFO file); because
    // UpdateRemoteHandleAis needs the opposite layout, at most one of the two does any work.
    if (!haActive() || haCurrentLayout()) {
        return 0;
    }
    return updateRemoteHandler(kLegacyLayout);
}

int UpdateRemoteHandleAis()
{
    // The mirror of the legacy hook: active node and INFO file present, otherwise 0.
    if (!haActive() || !haCurrentLayout()) {
        return 0;
    }
    return updateRemoteHandler(kCurrentLayout);
}

int CopyHAInfoHdRemote()
{
    // Always returns 0, so a failed copy is logged but never stops the update; the file in /tmp/ha
    // is taken only after that folder is made root's own.
    if (HAIsRunning() == 1) {
        if (!haWorkDirIsRoots() ||
            QARNCExec("/bin/cp", "/tmp/ha/info_hd.remote", "/var/lib/ha/info_hd.remote", nullptr, nullptr) != 0) {
            PRE_LOG("Failed to copy /tmp/ha/info_hd.remote");
        }
    }
    return 0;
}

namespace {

// Whole path components: "/a/bc" does not lie inside "/a/b".
bool liesInside(const char *dir, const char *path)
{
    // Example: dir "/a/b" with n = 4; "/a/b/c" has '/' at index 4 and 'c' after it, so it lies
    // inside; "/a/bc", "/a/b" and "/a/b/" do not; path[n] is readable because strncmp matched n
    // bytes first.
    size_t n = strlen(dir);
    return strncmp(dir, path, n) == 0 && path[n] == '/' && path[n + 1] != '\0';
}

// The copies of the PKI library that a package carries in "<target>/lib".
// Its "target" is the package's own link to wherever it is installed, but
// what lies below may belong to the package's service user: "lib" counts
// only as a folder of its own inside the target (no link of his may lead the
// removal to the system's libraries), and each name is removed there
// without following anything, when it is a file or a link.
void removePkiCopies(const char *package)
{
    static const char *const kCopies[] = {"libvelmpki.so", "libvelmpki.so.6"};
    char link[PATH_MAX];
    char target[PATH_MAX];
    char lib[PATH_MAX];
    snprintf(link, sizeof(link), "/var/packages/%s/target", package);
    // A package that is not installed, or a resolved target too long for "<target>/lib", is
    // skipped silently.
    if (realpath(link, target) == nullptr ||
        snprintf(lib, sizeof(lib), "%s/lib", target) >= static_cast<int>(sizeof(lib))) {
        return;
    }
    // O_NOFOLLOW refuses a "lib" that is itself a link and O_DIRECTORY anything that is not a
    // folder; all later lookups are relative to this descriptor.
    QARNCFd dir(open(lib, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        return;
    }
    // Where the folder opened really is (a folder above it may have been
    // swapped for a link since the target was resolved).
    char self[64];
    char opened[PATH_MAX];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", dir.get());
    // readlink does not add a terminator, so one byte is kept free for the '\0' written next; a
    // failed or empty read skips every removal.
    ssize_t n = readlink(self, opened, sizeof(opened) - 1);
    if (n > 0) {
        opened[n] = '\0';
        for (const char *copy : kCopies) {
            struct stat st;
            // Each name is removed only when the opened folder still lies strictly inside the
            // target and the entry, examined without following, is a regular file or a link; with
            // flag 0 unlinkat removes the entry itself, and its errors are ignored.
            if (liesInside(target, opened) && fstatat(dir.get(), copy, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
                (void)unlinkat(dir.get(), copy, 0);
            }
        }
    }
}

}  // namespace

int UpdateVelmPKIVaultKey()
{
    static const char *const kPkiPackages[] = {"Docker", "Hypervale", "Letterdock-Server", "ZephyrixServer"};
    // sodium_init returns 1 when it has already run, so only -1 is treated as failure.
    if (sodium_init() == -1) {
        return -1;
    }
    // Once the vault is open, every later path, failures included, reaches VaultClose below.
    if (!VaultOpen()) {
        PRE_LOG("UpdateVelmPKIVaultKey fail (open)");
        return -1;
    }
    int result = 0;
    // A vault that VaultProbe accepts is left alone and the hook returns 0.
    if (VaultProbe()) {
        PRE_LOG("new vault, skip update");
    } else {
        // The migrated content is wiped with sodium_memzero whether the load or flush failed or
        // succeeded, so key material does not stay on the stack.
        unsigned char content[VaultContentSize] = {};
        if (!VaultLoadLegacy(content, sizeof(content))) {
            PRE_LOG("UpdateVelmPKIVaultKey fail (load)");
            result = -1;
        } else if (!VaultFlush(content, sizeof(content))) {
            PRE_LOG("UpdateVelmPKIVaultKey fail (flush)");
            result = -1;
        } else {
            // Only once the vault opens under the current key.
            for (const char *package : kPkiPackages) {
                removePkiCopies(package);
            }
        }
        sodium_memzero(content, sizeof(content));
    }
    // A failed close is logged but does not change the result, so a migrated vault still reports
    // 0.
    if (!VaultClose()) {
        PRE_LOG("UpdateVelmPKIVaultKey fail (close)");
    }
    return result;
}

int SyncKPTISetting()
{
    // Unlike haActive, any non-zero value from these calls counts as running and active.
    if (HAIsRunning() == 0 || HAIsRoleActive() == 0) {
        return 0;
    }
    PRE_LOG("Start synchronizing KPTI setting");
    if (HAHasPassiveServer() == 0) {
        PRE_LOG("Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    // The defaults file must hold the key with the value "yes"; only a return of 1 counts as
    // support.
    if (QARNCFileCheckKeyValue(UPDT_SYSTEM_INFO_DEFAULTS, "support_spectre_meltdown_mitigation", "yes", 0) != 1) {
        PRE_LOG("Do not support KPTI");
        return 0;
    }
    PRE_LOG("Retrieving KPTI setting");
    bool enabled = false;
    if (!localKptiSetting(&enabled)) {
        PRE_LOG("Failed to get local KPTI setting");
        return -1;
    }
    PRE_LOG("KPTI setting: %s", enabled ? "enabled" : "disabled");
    PRE_LOG("Setting remote KPTI");
    if (!SetRemoteKPTI(enabled)) {
        PRE_LOG("Failed to set remote KPTI");
        return -1;
    }
    PRE_LOG("Succeeded in synchronizing KPTI setting");
    return 0;
}

bool SetRemoteKPTI(bool enable)
{
    // The current layout reaches the HA tools under /usr/local/bin, the legacy layout under the
    // package's own paths.
    const bool current = haCurrentLayout();
    const char *velmha = current ? "/usr/local/bin/velmha" : "/usr/velm/velmha/sbin/velmha";
    const char *crmNode = current ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node";
    char host[1024] = {};
    FILE *stream = QARNCPopen(velmha, "r", "--remote-name", static_cast<const char *>(nullptr));
    // False when the tool did not start or its first line was missing or empty; the stream is
    // closed in either case.
    bool gotLine = stream != nullptr && UPDTRemoteHostRead(stream, host, sizeof(host));
    if (stream != nullptr) {
        QARNCPclose(stream);
    }
    if (!gotLine) {
        PRE_LOG("Failed to get remote host name");
        PRE_LOG("Failed to get remote hostname");
        return false;
    }
    // The hook runs in its own process: its id names the request and the
    // answer alike.
    const int pid = static_cast<int>(getpid());
    char request[512];
    // "%8d" pads the id to eight characters, so for id 4321 and enable true the message begins
    // "API_REQ     4321--exec" and ends with "enable_spectre_meltdown_mitigation=true".
    if (FormatRemoteRequest(request, sizeof(request),
                            "API_REQ %8d--exec api=VELM.Core.Hardware.SpectreMeltdown method=set version=1 "
                            "enable_spectre_meltdown_mitigation=%s",
                            pid, enable ? "true" : "false") < 0) {
        PRE_LOG("Buffer too small");
        return false;
    }
    char answerPath[512];
    // For id 4321 this gives "/tmp/ha/ha.webapi.return.4321", the file the peer's answer is
    // expected in.
    if (FormatRemoteRequest(answerPath, sizeof(answerPath), "/tmp/ha/ha.webapi.return.%d", pid) < 0) {
        PRE_LOG("Buffer too small");
        return false;
    }
    // An answer left by an earlier process of the same id is not the peer's.
    if (!haWorkDirIsRoots() || (unlink(answerPath) != 0 && errno != ENOENT)) {
        PRE_LOG("No response: %s", answerPath);
        return false;
    }
    // The request goes only after the old answer is gone, so any file that appears later belongs
    // to this request; only a negative exit fails.
    if (QARNCExec(crmNode, "--node", host, "--mesg", request) < 0) {
        PRE_LOG("Command failure");
        return false;
    }
    // 42 checks with 41 pauses of 250 ms between them: the wait gives up after about 10.25
    // seconds, and the last check is not followed by a pause.
    constexpr int kChecks = 42;
    constexpr long kCheckIntervalMs = 250;
    bool answered = false;
    for (int check = 0; check < kChecks; ++check) {
        // Only an exact 1 counts, so an answer path that is not a regular file keeps the wait
        // going.
        if (QARNCFileIsRegular(answerPath) == 1) {
            answered = true;
            break;
        }
        if (check + 1 < kChecks) {
            sleepMs(kCheckIntervalMs);
        }
    }
    if (!answered) {
        PRE_LOG("No response: %s", answerPath);
        return false;
    }
    FILE *answer = fopen(answerPath, "re");
    if (answer == nullptr) {
        PRE_LOG("Can't open remote response file: %s", answerPath);
        return false;
    }
    char *text = nullptr;
    // ReadFromPipe reads any stream whole; 0 means failure, since even an empty file yields 1 for
    // its terminator.
    size_t got = ReadFromPipe(answer, &text);
    fclose(answer);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (got == 0) {
        PRE_LOG("Can't read remote response: %s", answerPath);
        return false;
    }
    bool confirmed = UPDTRemoteAnswerConfirmed(text);
    free(text);
    if (!confirmed) {
        PRE_LOG("WebAPI failure: %s", answerPath);
    }
    return confirmed;
}

// The whole stream is read into a heap buffer that the caller frees; the result is its length plus
// the terminator, so 0 means only failure, and *out must be null on entry and is set only on
// success.
size_t ReadFromPipe(FILE *stream, char **out)
{
    constexpr size_t kBlock = 1024;
    if (stream == nullptr || out == nullptr || *out != nullptr) {
        PRE_LOG("Bad parameters");
        return 0;
    }
    auto *buf = static_cast<char *>(calloc(kBlock, 1));
    if (buf == nullptr) {
        PRE_LOG("Can't calloc: %m");
        return 0;
    }
    size_t len = 0;
    for (;;) {
        // Before every read at least kBlock bytes are free after len. Example: 1500 bytes arrive,
        // the first read fills 1024, the buffer grows to 2048, the second read gets 476 and ends
        // the loop; the text is then cut to 1501 bytes and 1501 is returned.
        size_t n = fread(buf + len, 1, kBlock, stream);
        len += n;
        // A short read ends the loop, at end of file or on an error, which ferror tells apart.
        if (n < kBlock) {
            if (ferror(stream)) {
                PRE_LOG("Can't read from pipe: %m");
                free(buf);
                return 0;
            }
            break;
        }
        // 1024 free bytes always follow the text.
        auto *grown = static_cast<char *>(realloc(buf, len + kBlock));
        if (grown == nullptr) {
            PRE_LOG("Can't realloc: %m");
            free(buf);
            return 0;
        }
        buf = grown;
    }
    // In bounds: the short read left at least one free byte after the text.
    buf[len] = '\0';
    // The buffer is shrunk to the text plus its terminator, so the caller's copy is exactly len +
    // 1 bytes.
    auto *fitted = static_cast<char *>(realloc(buf, len + 1));
    if (fitted == nullptr) {
        PRE_LOG("Can't realloc: %m");
        free(buf);
        return 0;
    }
    *out = fitted;
    return len + 1;
}

// Returns the number of characters written, or -1 for a null buffer or format, a zero size, an
// encoding error or truncation; with size 8 the text "abcdefgh" gives n = 8, so -1 is returned
// although buf holds "abcdefg".
int FormatRemoteRequest(char *buf, size_t size, const char *format, ...)
{
    if (buf == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// A sed insert that puts a new "P_CHKREQ" case before the existing one, so the earlier label wins
// in the shell case. In a background subshell it takes the id from bytes 9 to 16 and the path from
// byte 17 of the message, refuses anything but digits and a single absolute name that is a regular
// file and no link, checks the patch (once more after moving it to /run), and sends "P_CHKRES",
// the id and the exit code back by crm_node.
const char *const UpdtHaPatchCheckBranch =
    "/\"P_CHKREQ\")/i \"P_CHKREQ\")\\n"
    "    log \"[check patch_new]\"\\n"
    "    (\\n"
    "        msg_file=\"$1\"\\n"
    "        req_pid=\"$(head -c 16 \"$msg_file\" | tail -c +9 | tr -d '[:blank:][:cntrl:]')\"\\n"
    "        patch_path=\"$(tail -c +17 \"$msg_file\" | head -c 496 | tr -d '[:cntrl:]')\"\\n"
    "        res_file=\"/tmp/ha/.ha.patch.check.$$\"\\n"
    "        echo \"P_CHKRES\" > \"$res_file\"\\n"
    "        printf '%s' \"$req_pid\" >> \"$res_file\"\\n"
    "        echo >> \"$res_file\"\\n"
    "        upd_check_pat() {\\n"
    "            upd_ans=\"$(/usr/velm/bin/velmwebapi --exec api=VELM.Core.Upgrade method=status | jq -c .)\"\\n"
    "            if ! printf '%s' \"$upd_ans\" | jq -e '.data.allow_upgrade == true' > /dev/null 2>&1; then\\n"
    "                velmha_log err \"$upd_ans\"\\n"
    "                case \"$upd_ans\" in\\n"
    "                    *\"no enough volume space\"*)\\n"
    "                        velmha_log notice \"$(/bin/df -h)\"\\n"
    "                        return 2\\n"
    "                        ;;\\n"
    "                esac\\n"
    "                return 1\\n"
    "            fi\\n"
    "            upd_out=\"$(/usr/velm/sbin/velmupgrade --check-pat \"$1\" 2>&1)\" && return 0\\n"
    "            velmha_log notice \"check patch failed $upd_out\"\\n"
    "            return 3\\n"
    "        }\\n"
    "        upd_valid=0\\n"
    "        case \"$req_pid\" in\\n"
    "            \"\"|*[!0-9]*) upd_valid=1 ;;\\n"
    "        esac\\n"
    "        case \"$patch_path\" in\\n"
    "            /*/*) upd_valid=1 ;;\\n"
    "            /?*) ;;\\n"
    "            *) upd_valid=1 ;;\\n"
    "        esac\\n"
    "        if [ \"$upd_valid\" -eq 0 ]; then\\n"
    "            if [ -L \"$patch_path\" ] || [ ! -f \"$patch_path\" ] || [ \"$(realpath -e -- \"$patch_path\" 2> /dev/null)\" != \"$patch_path\" ]; then\\n"
    "                upd_valid=1\\n"
    "            fi\\n"
    "        fi\\n"
    "        err=1\\n"
    "        if [ \"$upd_valid\" -eq 0 ]; then\\n"
    "            upd_size=\"$(/bin/stat --printf=%s -- \"$patch_path\")\"\\n"
    "            if [ \"$(/usr/velm/bin/velmgetkeyvalue /etc.defaults/VERSION productversion)\" = \"6.2.2\" ]; then\\n"
    "                upd_pat_size=\"$upd_size\"\\n"
    "            else\\n"
    "                upd_pat_size=\"$((upd_size / 2))\"\\n"
    "            fi\\n"
    "            upd_tmp=\"$(mktemp /tmp/.server.pat.size.XXXXXX)\" &&\\n"
    "                echo \"$upd_pat_size\" > \"$upd_tmp\" && chmod 644 \"$upd_tmp\" && {\\n"
    "                    if [ -e /tmp/server.pat.size ] || [ -L /tmp/server.pat.size ]; then\\n"
    "                        case \"$(/bin/stat -c %F:%u:%h -- /tmp/server.pat.size 2> /dev/null)\" in\\n"
    "                            \"regular file:0:1\"|\"regular empty file:0:1\") ;;\\n"
    "                            *) mv -nT -- /tmp/server.pat.size \"/tmp/.foreign-server.pat.size.$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')\" ;;\\n"
    "                        esac\\n"
    "                    fi\\n"
    "                    mv -fT -- \"$upd_tmp\" /tmp/server.pat.size\\n"
    "                } || rm -f -- \"$upd_tmp\"\\n"
    "            upd_check_pat \"$patch_path\"\\n"
    "            err=\"$?\"\\n"
    "            if [ \"$err\" -ne 0 ]; then\\n"
    "                log \"move patch and try again\"\\n"
    "                mv -f -- \"$patch_path\" \"/run/$patch_path\" && patch_path=\"/run/$patch_path\"\\n"
    "                upd_check_pat \"$patch_path\"\\n"
    "                err=\"$?\"\\n"
    "            fi\\n"
    "        else\\n"
    "            log \"refused patch check request\"\\n"
    "        fi\\n"
    "        rm -f /tmp/server.pat.size\\n"
    "        if [ \"$err\" -ne 0 ]; then\\n"
    "            err_msg=\"velmupgrade --check-pat fail\"\\n"
    "            log \"check-pat failed: $err_msg\"\\n"
    "            log \"$(/bin/df -h)\"\\n"
    "            if [ \"$upd_valid\" -eq 0 ]; then\\n"
    "                rm -f -- \"$patch_path\"\\n"
    "            fi\\n"
    "        fi\\n"
    "        printf '%s' \"$err\" >> \"$res_file\"\\n"
    "        crm_node --node=\"$REMOTE_HOST\" --mesg=\"-fIlE-:$res_file\"\\n"
    "        rm -f -- \"$res_file\" \"$msg_file\"\\n"
    "    ) &\\n"
    "    ;;";

// Inserts its own "START   " case ahead of the existing one. A version number after the dash above
// 556 hands over to --upg-start-passive; otherwise it starts the passive upgrade itself.
// /tmp/.ha.conf is read only when root owns it, it has one link and no group or other write bit:
// mode 644 gives 0644 & 022 = 0 and is used, 666 is not.
const char *const UpdtHaPassiveStartBranch =
    "/\"START   \")/i \"START   \")\\n"
    "    log \"[upg start for passive_orx]\"\\n"
    "    (\\n"
    "        /sbin/initctl stop pkg-velmha-upgrade-passive-prestart\\n"
    "        upd_ha_ver=\"$(/usr/velm/bin/velmgetkeyvalue /var/packages/Pairvane/INFO version | cut -d - -f 2)\"\\n"
    "        if [ \"$upd_ha_ver\" -gt 556 ] 2> /dev/null; then\\n"
    "            \"$HA_BIN\" --upg-start-passive\\n"
    "            exit 0\\n"
    "        fi\\n"
    "        velmha_log notice \"upgrade passive by modified ais\"\\n"
    "        rm -f /var/lib/ha/ha.upg\\n"
    "        /usr/velm/bin/velmsetkeyvalue /var/lib/ha/ha.upg role passive\\n"
    "        upd_conf=/usr/velm/etc/packages/Pairvane/ha.conf\\n"
    "        if [ -f /tmp/.ha.conf ] && [ ! -L /tmp/.ha.conf ]; then\\n"
    "            upd_st=\"$(/bin/stat -c %u:%h:%a -- /tmp/.ha.conf 2> /dev/null)\"\\n"
    "            case \"$upd_st\" in\\n"
    "                0:1:*) [ \"$((0${upd_st##*:} & 022))\" -eq 0 ] && upd_conf=/tmp/.ha.conf ;;\\n"
    "            esac\\n"
    "        fi\\n"
    "        if [ \"$(/usr/velm/bin/velmgetkeyvalue \"$upd_conf\" is_hybrid)\" = \"true\" ]; then\\n"
    "            patch_path=\"/upd@te_passv.pat\"\\n"
    "        else\\n"
    "            patch_path=\"/user@example.com\"\\n"
    "        fi\\n"
    "        if [ \"$(/usr/velm/bin/velmgetkeyvalue /etc.defaults/VERSION productversion)\" = \"6.2\" ]; then\\n"
    "            rm -f /var/lib/ha/upg.passive.constraint\\n"
    "        fi\\n"
    "        if [ -e \"$patch_path\" ]; then\\n"
    "            \"$HA_BIN\" --upg-start-passive\\n"
    "        elif ! /usr/velm/sbin/velmupgrade --patch \"/run/$patch_path\"; then\\n"
    "            velmha_log err \"fail to velmupgrade --patch $patch_path\"\\n"
    "            \"$HA_BIN\" --unbind-local\\n"
    "        fi\\n"
    "    ) &\\n"
    "    ;;";

// Adds the "UPDT_PRE" case that the legacy hook's crm_node message calls. Its background subshell
// waits for a patch file and the local node in standby, then clears ha_remote_busy each second;
// after every ten seconds it checks for the node online, and if it is not, the count restarts for
// another ten.
const char *const UpdtHaPreUpdateBranch =
    "/\"STRUCT  \")/i \"UPDT_PRE\")\\n"
    "    log \"[UPDT_PRE]\"\\n"
    "    (\\n"
    "        upd_local=\"$(\"$HA_PREFIX/sbin/velmha\" --local-name)\"\\n"
    "        while :; do\\n"
    "            if [ -e \"/user@example.com\" ] || [ -e \"/upd@te_passv.pat\" ]; then\\n"
    "                if /bin/crm status | grep standby | grep -q -w -- \"$upd_local\"; then\\n"
    "                    break\\n"
    "                fi\\n"
    "            fi\\n"
    "            sleep 1\\n"
    "        done\\n"
    "        upd_count=0\\n"
    "        while :; do\\n"
    "            if [ -e /tmp/ha/ha_remote_busy ]; then\\n"
    "                rm -f /tmp/ha/ha_remote_busy\\n"
    "            fi\\n"
    "            if [ \"$upd_count\" -lt 10 ]; then\\n"
    "                upd_count=\"$((upd_count + 1))\"\\n"
    "                sleep 1\\n"
    "            elif /bin/crm status | grep Online | grep -q -w -- \"$upd_local\"; then\\n"
    "                break\\n"
    "            else\\n"
    "                upd_count=0\\n"
    "            fi\\n"
    "        done\\n"
    "    ) &\\n"
    "    ;;";

// What fscanf's "%Ns" takes, with the width from the buffer's size: blanks
// skipped, then the bytes up to the next blank, at most size - 1 of them.
bool UPDTToolWordRead(FILE *stream, char *word, size_t size)
{
    // With no room even for the terminator nothing is written.
    if (size == 0) {
        return false;
    }
    int c = getc(stream);
    while (c != EOF && isspace(c)) {
        c = getc(stream);
    }
    size_t n = 0;
    while (c != EOF && !isspace(c) && n + 1 < size) {
        word[n++] = static_cast<char>(c);
        // A character is read only while room remains: size 4 and "healthy" give "hea" and true,
        // leaving "lthy" unread.
        c = n + 1 < size ? getc(stream) : EOF;
    }
    word[n] = '\0';
    // A NUL byte is not a blank, so output starting with one yields an empty string and false.
    return n > 0 && word[0] != '\0';
}

bool UPDTDrbdAddressRead(FILE *stream, char *address, size_t size)
{
    // The buffer is emptied first so callers see "" on failure; a line longer than size - 1 bytes
    // is cut there and its rest stays unread.
    address[0] = '\0';
    if (fgets(address, static_cast<int>(size), stream) == nullptr) {
        address[0] = '\0';
        return false;
    }
    address[strcspn(address, "\r\n")] = '\0';
    return address[0] != '\0';
}

bool UPDTRemoteHostRead(FILE *stream, char *host, size_t size)
{
    host[0] = '\0';
    // False at end of file, for an empty read or for a line that is only "\n".
    if (fgets(host, static_cast<int>(size), stream) == nullptr || host[0] == '\0' || strcmp(host, "\n") == 0) {
        return false;
    }
    // The last character goes only when it is the line end: a name printed
    // without one is the whole name.
    size_t len = strlen(host);
    // len is at least 1 here because the first byte was checked above.
    if (host[len - 1] == '\n') {
        host[len - 1] = '\0';
    }
    return true;
}

bool UPDTKptiSettingParse(const char *text, bool *enabled)
{
    // data is owned by root, so the single put frees it too; *enabled is written only when the
    // whole path down to the boolean matches.
    json_object *root = json_tokener_parse(text);
    json_object *data = nullptr;
    bool ok = root != nullptr && json_object_is_type(root, json_type_object) &&
              json_object_object_get_ex(root, "data", &data) &&
              jsonBoolMember(data, "enable_spectre_meltdown_mitigation", enabled);
    json_object_put(root);
    return ok;
}

bool UPDTRemoteAnswerConfirmed(const char *text)
{
    json_object *root = json_tokener_parse(text);
    bool success = false;
    // A parse failure leaves root null, which jsonBoolMember rejects; the member must be the
    // boolean true, so {"success":false} returns false.
    bool confirmed = jsonBoolMember(root, "success", &success) && success;
    json_object_put(root);
    return confirmed;
}
