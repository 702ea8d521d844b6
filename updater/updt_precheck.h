// The pre-check of -p: the patch's strings file for the user interface's
// language and the reason file, of the installer.  The installer's sources
// that implement or use the topic include it; updt.h, with every topic, is for
// the tests and the fuzz harnesses.
#pragma once

#include <cstddef>

// ---------------------------------------------------------------------------
// Pre-check
// ---------------------------------------------------------------------------

#define UPDT_PRECHECK_REASON_FILE "/tmp/customized_reason"
#define UPDT_PRECHECK_SKIP_DR_MARKER "/tmp/.skip_dr_upgrade_check"

// The patch's strings file for the user interface's language:
// "<program directory>/texts/<language>/strings", a key/value file whose
// values are HTML fragments (some of them formats taking "%s").  It is read
// through the update directory as the start-up opened it, never by its
// path: whoever renames a folder on the patch's path, or puts a link in
// it, changes nothing that is read.  The path is for the log lines.
struct PrecheckTextsFile {
    char path[1024];
    char name[64];        // "texts/<language>/strings", below updateDir
    int updateDir = -1;   // the update directory: the strings file, and all
                          // else that the pre-check reads of the patch
};

// The pre-check's answer to the user interface: "can_continue", "reason" and
// "leading_note" as plain key=value lines.  It sits in world-writable /tmp,
// so each run makes it afresh as its own empty file (never through a link)
// before anything else; `created` records that this run has done so.
struct PrecheckReasonFile {
    const char *path;
    int created;
};

// The buffer that most checks read one text of the strings file into: a
// longer text reads as missing.
constexpr int UPDT_PRECHECK_TEXT_SIZE = 512;

// The pre-check's own reason file (UPDT_PRECHECK_REASON_FILE).
extern PrecheckReasonFile gPrecheckReasonFile;

// Names the strings file of the language in the update directory (its
// descriptor, and the program's directory for the path of the log lines);
// 0, or -1 (VelmErrBadParameter) when the language holds "/" or ".." or is
// empty, or the path does not fit: a language must not lead the path out
// of "texts".
int UPDTPrecheckTextsPath(int updateDir, const char *programDir, const char *language, PrecheckTextsFile *texts);
// Reads one text into buf (size bytes); a missing or empty one is logged and
// gives the empty text.  The text's length.
int UPDTPrecheckTextGet(const PrecheckTextsFile *texts, const char *key, char *buf, int size);
// Places the strings a (and b, for count 2) into a text of the patch, into
// out (size bytes, cut to fit).  The text is taken as a format only when its
// conversions are exactly count "%s" besides "%%"; any other text is copied
// as it stands and, when not empty, logged with its key.  Never reads more
// strings than given.  1 formatted, 0 copied as it stands.
int UPDTPrecheckFormatText(char *out, size_t size, const char *text, const char *key, int count, const char *a,
                           const char *b);
// Replaces the reason file by a new empty one of root's (mode 0644, one
// link): root's older file is deleted, anything else at the path is moved
// aside.  0, or -1 (logged) when the path could not be had.
int UPDTPrecheckReasonReset(PrecheckReasonFile *reason);
// Writes one key.  Unless the run has reset the file, the first write
// makes it afresh first, as the reset does.  A failure is logged ("Failed
// to set key value").  1, or -1.
int UPDTPrecheckReasonSet(PrecheckReasonFile *reason, const char *key, const char *value);

// (end: Pre-check)
