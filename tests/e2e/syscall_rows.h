// The system calls of the update run's own process (strace without -f: the
// programs it starts are left alone), for the rows that fail the run at one
// of them (strace's fault injection) or kill it there: the kinds of calls,
// the counts of the runs' calls per kind (kRunCalls, which the rows are
// chosen from), and the run struck at the call that a row means, checked
// from strace's output to be that call.
//
// A row means the nth call of a kind, or (a pinned row) the nth call of a
// kind whose line matches a pattern.  strace counts from the start, and
// each call of a set apart, so the row is aimed from a trace of an untouched
// run of the same start: the call's name and its number among the calls of
// that name, and its shape (the call and its arguments without descriptor
// numbers, addresses, random names, times and inode numbers) with the
// number of calls of that shape before it.  The struck call must have that
// shape and as many before it.  When the decompression's looks at xz moved
// it (see kRunCalls), the row is aimed again from the struck run's own
// output and run afresh.
#pragma once

#include "staged_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A kind of call: strace's set, and for the opens only those that create.
struct CallKind {
    const char *name;
    const char *calls;
    bool creates;   // only the calls with O_CREAT among their flags count
};

const std::vector<CallKind> kCallKinds = {
    {"Write", "write,pwrite64", false},
    {"Fsync", "fsync,fdatasync", false},
    {"Syncfs", "syncfs", false},
    {"Rename", "rename,renameat,renameat2", false},
    {"Unlink", "unlink,unlinkat", false},
    {"Mkdir", "mkdir,mkdirat", false},
    {"Create", "openat", true},
    {"Fchmod", "fchmod", false},
    {"Wait", "wait4", false},
};

inline const CallKind &callKind(const std::string &name)
{
    for (const CallKind &k : kCallKinds) {
        if (name == k.name) {
            return k;
        }
    }
    throw std::invalid_argument("no kind of call " + name);
}

// The runs whose calls are counted: a good run on a volume that holds no
// staged update, a good run over an earlier completed update, and a run
// over an earlier update whose decompression fails (xz exits with 2): its
// calls up to the run's reap of the failed decompression, and those of its
// undo after it (the staging removed, boot partition 2 rolled back, the
// backup folder removed, the failure exit).
enum class CallRun { Fresh, OverEarlier, Failing };

// The calls of each kind that these runs make, in that order.  Each look of
// the decompression at xz that finds it still working writes the progress
// once and waits for xz once.  The traced runs make a second of their waits
// last 20 ms (straceWords), in which xz of the small archive ends: a run
// looks once, and on a busy machine now and then twice or more.  So Write
// and Wait (and only they) may count more than the table, by the looks
// beyond the first, all before a failing run's undo; the rows of a kind are
// its first calls up to the tabled count, which every run makes (a run
// would make one write and one wait fewer only if its first look, just
// after it started xz, came after xz had ended).  A change of the program
// that adds, removes or moves a call makes RunCalls.TheRunsMakeTheTabledCalls
// fail first; the rows follow the table by themselves.
struct RunCalls {
    const char *kind;
    int fresh, overEarlier;   // the good runs
    int beforeUndo, undo;     // the failing run
};

const std::vector<RunCalls> kRunCalls = {
    {"Write", 44, 44, 34, 4},   {"Fsync", 44, 45, 21, 7}, {"Syncfs", 3, 3, 0, 1},
    {"Rename", 13, 17, 6, 0},   {"Unlink", 20, 25, 8, 18}, {"Mkdir", 6, 5, 3, 0},
    {"Create", 18, 16, 11, 0},  {"Fchmod", 24, 23, 18, 2}, {"Wait", 33, 33, 32, 9},
};

// The rows' count of calls of a kind in a run (of a failing run, its undo's).
inline int tabledCalls(const std::string &kind, CallRun run)
{
    for (const RunCalls &c : kRunCalls) {
        if (kind == c.kind) {
            return run == CallRun::Fresh ? c.fresh : run == CallRun::OverEarlier ? c.overEarlier : c.undo;
        }
    }
    throw std::invalid_argument("no count of calls " + kind);
}

// Every call of the tabled kinds, for the traces that count them.
inline std::string allTabledCalls()
{
    std::string calls;
    for (const CallKind &k : kCallKinds) {
        calls += (calls.empty() ? "" : ",") + std::string(k.calls);
    }
    return calls;
}

// ---- strace's output ----

// The call lines of a trace ("name(arguments) = result"), without its
// signal and exit lines.
inline std::vector<std::string> callLines(const std::string &text)
{
    static const std::regex call(R"(^[a-z0-9_]+\()");
    std::vector<std::string> lines;
    for (std::string &line : sandbox::splitLines(text)) {
        if (std::regex_search(line, call)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

inline std::string callName(const std::string &line)
{
    return line.substr(0, line.find('('));
}

inline bool inSet(const std::string &line, const CallKind &kind)
{
    const std::string set = std::string(",") + kind.calls + ",";
    return set.find("," + callName(line) + ",") != std::string::npos;
}

inline bool ofKind(const std::string &line, const CallKind &kind)
{
    return inSet(line, kind) && (!kind.creates || line.find("O_CREAT") != std::string::npos);
}

// The call and its arguments as in every run: no result, no descriptor
// numbers, addresses, random names, times or inode numbers.  The pids stay:
// every run has a pid namespace of its own, in which the run's children get
// the same pids in every run.
inline std::string callShape(const std::string &line)
{
    static const std::regex result(R"(^(.*\))\s+= .*$)");
    static const std::vector<std::pair<std::regex, std::string>> variable = {
        {std::regex(R"(\d+<)"), "<"},
        {std::regex(R"(/proc/self/fd/\d+)"), "/proc/self/fd/F"},
        {std::regex(R"(\.[0-9a-f]{16})"), ".H"},
        {std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"), "T"},
        {std::regex(R"(0x[0-9a-f]+)"), "0x"},
        {std::regex(R"(\d{5,})"), "N"},
        // The record of the run in progress names the volume by its device
        // and inode, which another appliance numbers otherwise.
        {std::regex(R"("volume \d+ \d+ N )"), "\"volume D I N "},
        // A record's length: the numbers in it (inodes, times) have as
        // many digits as they happen to have.
        {std::regex(R"re(^(write|pwrite64)\((.*)"(\.\.\.)?, \d+\)$)re"), "$1($2\"$3, L)"},
    };
    std::smatch m;
    std::string shape = std::regex_match(line, m, result) ? m[1].str() : line;
    for (const auto &[re, with] : variable) {
        shape = std::regex_replace(shape, re, with);
    }
    return shape;
}

// Where a failing run's undo begins in its trace: after the run's reap of
// its decompression, the first child that ends with a status other than 0
// once the journal is open.
inline size_t undoStart(const std::vector<std::string> &lines)
{
    static const std::regex open(R"(^write\(.*staging\.journal\.[0-9a-f]{16}>, "\d+\\nstate open\\n")");
    static const std::regex failed(R"(^wait4\(.*WEXITSTATUS\(s\) == [1-9])");
    size_t i = 0;
    while (i < lines.size() && !std::regex_search(lines[i], open)) {
        ++i;
    }
    while (i < lines.size() && !std::regex_search(lines[i], failed)) {
        ++i;
    }
    return i < lines.size() ? i + 1 : lines.size();
}

// The decompression's looks at xz that found it working, in a trace that
// reaches the decompression's end; -1 in one that does not.
inline int looksAtXz(const std::vector<std::string> &lines)
{
    static const std::regex working(R"(^wait4\(.*WNOHANG.*\)\s+= 0$)");
    static const std::regex ended(R"(^wait4\(.*WNOHANG.*\)\s+= [1-9]\d*$)");
    int looks = 0;
    for (const std::string &l : lines) {
        if (std::regex_search(l, working)) {
            ++looks;
        } else if (std::regex_search(l, ended)) {
            return looks;
        }
    }
    return -1;
}

// The looks beyond the first (see kRunCalls).
inline int extraLooks(const std::vector<std::string> &lines)
{
    return looksAtXz(lines) - 1;
}

// Whether a call of this name is made at each look at xz.
inline bool madeAtEachLook(const std::string &call)
{
    return call == "write" || call == "openat" || call == "wait4";
}

// ---- the runs ----

const Patch kEarlierPatch{7500}, kStruckPatch{7501};
constexpr char kCallTrace[] = "/.sandbox/calls.trace";

// The appliance of a run of kStruckPatch as the run says, before it.
inline std::unique_ptr<TransactionRig> callRunRig(CallRun run)
{
    auto t = std::make_unique<TransactionRig>();
    if (run != CallRun::Fresh) {
        t->layOut(kEarlierPatch);
        RunResult r = t->runProgram();
        if (r.status != 0) {
            throw std::runtime_error("the earlier update failed:\n" + t->log_);
        }
    }
    t->layOut(kStruckPatch);
    if (run == CallRun::Failing) {
        t->a.fakeTool("/usr/bin/xz", "", 2);
    }
    return t;
}

// strace in front of the run: the calls of `calls` into kCallTrace, and
// `inject` (none when empty) applied to the call `struck`.  A second of
// the run's waits lasts 20 ms: xz of the small archive ends within the
// first wait of the decompression even on a busy machine, where it may
// take more than a millisecond of the test build's usual waits.  The leak
// checker of the sanitizer build cannot work under a tracer.
inline std::vector<std::string> straceWords(const std::string &calls, const std::string &struck = "",
                                            const std::string &inject = "")
{
    std::vector<std::string> words = {"ASAN_OPTIONS=detect_leaks=0", "UPDATER_TEST_WAIT_MS=20", "/usr/bin/strace",
                                      "-qq", "-y", "-s", "64", "-o", kCallTrace, "-e", "trace=" + calls};
    if (!inject.empty()) {
        words.push_back("-e");
        words.push_back("inject=" + struck + ":" + inject);
    }
    return words;
}

// The calls of every tabled kind in an untouched run.
inline std::vector<std::string> traceRun(CallRun run)
{
    std::unique_ptr<TransactionRig> t = callRunRig(run);
    RunResult r = t->runProgram(straceWords(allTabledCalls()));
    if (r.status != (run == CallRun::Failing ? 26 : 0)) {
        throw std::runtime_error("the traced run ended with " + std::to_string(r.status) + ":\n" + t->log_);
    }
    return callLines(t->a.readFile(kCallTrace));
}

// The trace that a test program's rows are aimed from, one per run: one
// whose decompression looked at xz once, as the rows count (see kRunCalls).
inline const std::vector<std::string> &aimingTrace(CallRun run)
{
    static std::map<CallRun, std::vector<std::string>> traces;
    auto it = traces.find(run);
    if (it == traces.end()) {
        std::vector<std::string> trace = traceRun(run);
        for (int again = 0; again < 4 && looksAtXz(trace) != 1; ++again) {
            trace = traceRun(run);
        }
        it = traces.emplace(run, trace).first;
    }
    return it->second;
}

// A call that a row means: the nth call of a kind in the run (of a failing
// run, in its undo), or, pinned, the nth of them whose line matches pattern.
struct CallAt {
    CallRun run;
    std::string kind;
    int nth;
    std::string pattern;   // empty: any call of the kind
};

inline std::string describe(const CallAt &c)
{
    const char *run = c.run == CallRun::Fresh ? "a fresh run" : c.run == CallRun::OverEarlier ? "a run over an earlier "
                                                                                                  "update"
                                                                                                : "a failing run's undo";
    return c.kind + " call #" + std::to_string(c.nth) + (c.pattern.empty() ? "" : " matching " + c.pattern) + " of " +
           run;
}

// Where strace strikes for a row: the call's name and its number among the
// calls of that name (strace counts each call of a set apart), its line in
// the aiming trace, and its shape with the number of calls of that shape
// before it.
struct Aim {
    std::string call;
    int when = 0;
    std::string line, shape;
    int before = 0;
    int looks = 0;            // the looks at xz that `when` counts with
    bool afterLooks = false;  // the call comes after them
};

// The number of the call at `at` among the calls of its name, from 1.
inline int numberOfItsName(const std::vector<std::string> &set, size_t at)
{
    const std::string name = callName(set[at]);
    int n = 1;
    for (size_t i = 0; i < at; ++i) {
        n += callName(set[i]) == name ? 1 : 0;
    }
    return n;
}

// The calls before `at` that have the shape.
inline int shapesBefore(const std::vector<std::string> &set, size_t at, const std::string &shape)
{
    int n = 0;
    for (size_t i = 0; i < at; ++i) {
        n += callShape(set[i]) == shape ? 1 : 0;
    }
    return n;
}

// The aim of a row from a trace of all tabled calls; false when the run
// makes no such call.
inline bool aimFrom(const std::vector<std::string> &lines, const CallAt &c, Aim &aim)
{
    const CallKind &kind = callKind(c.kind);
    // A failing run's rows are the calls of its undo.
    const size_t first = c.run == CallRun::Failing ? undoStart(lines) : 0;
    const std::regex pattern(c.pattern.empty() ? "." : c.pattern);
    std::vector<std::string> set;   // the calls of the kind's set up to the one meant
    int seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!inSet(lines[i], kind)) {
            continue;
        }
        set.push_back(lines[i]);
        if (i >= first && ofKind(lines[i], kind) && std::regex_search(lines[i], pattern) && ++seen == c.nth) {
            const size_t at = set.size() - 1;
            const std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<long>(i));
            aim = {callName(lines[i]), numberOfItsName(set, at), lines[i], callShape(lines[i]),
                   shapesBefore(set, at, callShape(lines[i])), looksAtXz(lines), looksAtXz(before) >= 0};
            return true;
        }
    }
    return false;
}

// The call that strace struck in a run's output: the one it failed, or the
// one at which it killed the run.  Its index among the output's calls, or
// -1 (and what went wrong in `why`).
inline int struckCall(const std::string &text, bool killed, std::string &why)
{
    const std::vector<std::string> lines = callLines(text);
    if (killed) {
        if (text.find("+++ killed by SIGKILL +++") == std::string::npos || lines.empty() ||
            !lines.back().ends_with("= ?")) {
            why = "strace killed no call";
            return -1;
        }
        return static_cast<int>(lines.size()) - 1;
    }
    int at = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].ends_with("(INJECTED)")) {
            if (at >= 0) {
                why = "strace failed more than one call";
                return -1;
            }
            at = static_cast<int>(i);
        }
    }
    if (at < 0) {
        why = "strace failed no call";
    }
    return at;
}

// A run struck at the call of a row, with the state it found.
struct Struck {
    std::unique_ptr<TransactionRig> rig;
    RunResult run;
    bool hit = false;
    std::string line;   // the call struck
    std::string meant;  // the call the row means
    Files bootBefore, stagedBefore;
    std::string logBefore, progressBefore;
};

// Runs the row's run under strace, struck at its call: failed with `error`
// (ENOSPC, EIO), or killed with SIGKILL when error is empty.  A run whose
// struck call is not the one meant is run again in a fresh appliance, at
// most four times, aimed where most of the runs so far (the aiming trace's
// among them, and first among equals) made the call meant: each run's own
// output tells where it made it, or how far its looks at xz moved it.  A
// run that now and then looks once more or once less than the others thus
// does not draw the next aim after it, to miss the next, usual run.  `hit`
// says whether the last run was struck at the call meant (a failure is
// added when not).
inline Struck strikeAt(const CallAt &c, const std::string &error)
{
    Struck s;
    const CallKind &kind = callKind(c.kind);
    Aim aim;
    if (!aimFrom(aimingTrace(c.run), c, aim)) {
        ADD_FAILURE() << "the run makes no " << describe(c);
        return s;
    }
    s.meant = aim.line;
    const bool kill = error.empty();
    std::string why;
    // The places the runs made the call meant at: `when` with the looks it
    // counts, and how many runs made it there, in the order first seen.
    struct Place {
        int when, looks, runs;
    };
    std::vector<Place> places = {{aim.when, aim.looks, 1}};
    const Aim first = aim;
    for (int attempt = 0; attempt < 4; ++attempt) {
        s.rig = callRunRig(c.run);
        TransactionRig &t = *s.rig;
        s.bootBefore = t.bootFiles();
        s.stagedBefore = stagedUpdate(t.a);
        s.logBefore = t.a.readFile(kLogFile);
        s.progressBefore = progressText(t.a);
        const std::string how = kill ? "signal=KILL" : "error=" + error;
        // The waits are traced too, for the looks at xz that this run made.
        const std::string traced = kind.calls + std::string(std::string(kind.name) == "Wait" ? "" : ",wait4");
        s.run = t.runProgram(straceWords(traced, aim.call, how + ":when=" + std::to_string(aim.when)));
        const std::string text = t.a.readFile(kCallTrace);
        const std::vector<std::string> set = callLines(text);
        const int at = struckCall(text, kill, why);
        if (at >= 0) {
            s.line = set[static_cast<size_t>(at)];
            // A call killed as it begins shows only the arguments it takes
            // (a wait shows its pid).
            std::string shape = callShape(s.line);
            const size_t unfinished = shape.find(" <unfinished ...>");
            const bool same = unfinished == std::string::npos ? shape == aim.shape
                                                               : aim.shape.starts_with(shape.substr(0, unfinished));
            if (same && shapesBefore(set, static_cast<size_t>(at), aim.shape) == aim.before && ofKind(s.line, kind)) {
                s.hit = true;
                return s;
            }
            why = "struck " + s.line;
        }
        // Where this run made the call meant, before it was struck (or
        // without being struck); or, where it did not get to it, where the
        // looks at xz that it made more or fewer than the aiming trace's
        // moved it.
        const int looks = looksAtXz(set);
        int when = 0;
        int seen = 0;
        for (size_t i = 0; i < set.size() && when == 0; ++i) {
            if (callShape(set[i]) == first.shape && seen++ == first.before) {
                when = numberOfItsName(set, i);
            }
        }
        if (when == 0 && first.afterLooks && madeAtEachLook(first.call) && looks >= 0) {
            when = first.when + looks - first.looks;
        }
        if (when > 0) {
            auto at = std::find_if(places.begin(), places.end(), [when](const Place &p) { return p.when == when; });
            if (at == places.end()) {
                places.push_back({when, looks, 1});
            } else {
                ++at->runs;
            }
            const Place *most = &places.front();
            for (const Place &p : places) {
                most = p.runs > most->runs ? &p : most;
            }
            aim.when = most->when;
            aim.looks = most->looks;
        }
        why += " (the run looked at xz " + std::to_string(looks) + " times, the aim counts " +
               std::to_string(aim.looks) + ")";
    }
    ADD_FAILURE() << "the row means " << describe(c) << ": " << aim.line << "\nbut " << why;
    return s;
}

}  // namespace
