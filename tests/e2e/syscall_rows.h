// The system calls of the update run's own process (strace without -f: the
// programs it starts are left alone), for the rows that fail the run at one
// of them or kill it there: the kinds of calls, the counts of the runs'
// calls per kind (kRunCalls, which the rows are chosen from), the calls of
// an untouched run recorded once per test program, and the run struck at
// the call that a row means, checked from strace's output to be that call.
//
// A row means the nth call of a kind, or (a pinned row) the nth call of a
// kind whose line matches a pattern, in the recorded run.  It is aimed at
// what that call acts on, as strace -y shows it (the path of its
// descriptor, its directory's path joined with its name, its path, or for
// a wait the pid it waits for, a temporary's random name standing for any),
// and at its number among the calls of its name on that target: the
// striker (tests/e2e/striker/) fails or kills the run at that call, and
// nothing the run does elsewhere moves it (the once-a-second looks of the
// decompression at xz write the progress file and wait for xz, and touch
// no other target).  The struck call must have the recorded call's shape.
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
// its calls up to the tabled count in the recorded run, which looked once
// (a run would make one write and one wait fewer only if its first look,
// just after it started xz, came after xz had ended).  A change of the
// program that adds, removes or moves a call makes
// RunCalls.TheRunsMakeTheTabledCalls fail first; the rows follow the table
// by themselves.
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

// What a call acts on, as strace -y shows it in its line: the path of its
// descriptor; for a call on a name in a directory, the directory's path
// joined with the name; the path it names; for a wait, "pid N".  As the
// striker takes it from the call itself.
inline std::string callTarget(const std::string &line)
{
    static const std::regex fd(R"(^(write|pwrite64|fsync|fdatasync|syncfs|fchmod|ftruncate)\(\d+<([^>]*)>)");
    static const std::regex at(R"re(^(openat|mkdirat|unlinkat|renameat2?)\((?:AT_FDCWD|\d+)<([^>]*)>, "([^"]*)")re");
    static const std::regex path(R"re(^(rename|unlink|mkdir)\("([^"]*)")re");
    static const std::regex pid(R"(^wait4\((-?\d+),)");
    std::smatch m;
    if (std::regex_search(line, m, fd)) {
        return m[2].str();
    }
    if (std::regex_search(line, m, at)) {
        const std::string dir = m[2].str(), name = m[3].str();
        return name.starts_with("/") ? name : dir + (dir.ends_with("/") ? "" : "/") + name;
    }
    if (std::regex_search(line, m, path)) {
        return m[2].str();
    }
    if (std::regex_search(line, m, pid)) {
        return "pid " + m[1].str();
    }
    return "";
}

// The pattern of a target that every run gives the same call: a random
// name's 16 hex digits, and the inode of a pipe or socket, stand for any.
inline std::string targetPattern(const std::string &target)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(target, special, "\\$&");
    pattern = std::regex_replace(pattern, std::regex(R"(\\\.[0-9a-f]{16})"), "\\.[0-9a-f]{16}");
    return std::regex_replace(pattern, std::regex(R"(:\\\[\d+\\\])"), ":\\[\\d+\\]");
}

// The number of the call at `at` among the calls of its name before it
// whose targets match the pattern, from 1.
inline int numberOnItsTarget(const std::vector<std::string> &lines, size_t at, const std::string &pattern)
{
    const std::regex target(pattern);
    const std::string name = callName(lines[at]);
    int n = 1;
    for (size_t i = 0; i < at; ++i) {
        n += callName(lines[i]) == name && std::regex_match(callTarget(lines[i]), target) ? 1 : 0;
    }
    return n;
}

// ---- the runs ----

const Patch kEarlierPatch{7500}, kStruckPatch{7501};
constexpr char kCallTrace[] = "/.sandbox/calls.trace";
// The striker in the appliance, and its report of the call it struck.
constexpr char kStriker[] = "/usr/local/sbin/call-striker";
constexpr char kStruckReport[] = "/.sandbox/call.struck";

// The appliance of a run of kStruckPatch as the run says, before it.
inline std::unique_ptr<TransactionRig> callRunRig(CallRun run)
{
    auto t = std::make_unique<TransactionRig>();
    t->a.install(CALL_STRIKER_PROGRAM, kStriker);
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

// strace in front of the run, the calls of `calls` into kCallTrace, inside
// the striker, which strikes as `strike` says (none when empty: the same
// processes, untouched).  A second of the run's waits lasts 20 ms: xz of the
// small archive ends within the first wait of the decompression even on a
// busy machine, where it may take more than a millisecond of the test
// build's usual waits.  The leak checker of the sanitizer build cannot work
// under a tracer.
inline std::vector<std::string> straceWords(const std::string &calls, const std::vector<std::string> &strike = {})
{
    std::vector<std::string> words = {"ASAN_OPTIONS=detect_leaks=0", "UPDATER_TEST_WAIT_MS=20", kStriker};
    words.insert(words.end(), strike.begin(), strike.end());
    for (const char *w : {"--", "/usr/bin/strace", "-qq", "-y", "-s", "64", "-o", kCallTrace, "-e"}) {
        words.push_back(w);
    }
    words.push_back("trace=" + calls);
    words.push_back(kStriker);
    words.push_back("--");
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

// The calls of a run, recorded once per test program: a run whose
// decompression looked at xz once, as the rows count (see kRunCalls).
inline const std::vector<std::string> &recordedCalls(CallRun run)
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

// Where the striker strikes for a row: the call's name, the pattern of its
// target and its number among the calls of that name on such a target;
// the call's line in the recorded run, and the shapes of the calls of that
// name on that target up to it.
struct Aim {
    std::string call, target;
    int nth = 0;
    std::string line;
    std::vector<std::string> shapes;
};

// The shapes of the calls of the aim's name on its target, up to the line
// at `end` (not counted).
inline std::vector<std::string> shapesOnTarget(const std::vector<std::string> &lines, size_t end, const Aim &aim)
{
    const std::regex target(aim.target);
    std::vector<std::string> shapes;
    for (size_t i = 0; i < end; ++i) {
        if (callName(lines[i]) == aim.call && std::regex_match(callTarget(lines[i]), target)) {
            shapes.push_back(callShape(lines[i]));
        }
    }
    return shapes;
}

// The aim of a row from the recorded run; false when the run makes no such
// call.
inline bool aimFrom(const std::vector<std::string> &lines, const CallAt &c, Aim &aim)
{
    const CallKind &kind = callKind(c.kind);
    // A failing run's rows are the calls of its undo.
    const size_t first = c.run == CallRun::Failing ? undoStart(lines) : 0;
    const std::regex pattern(c.pattern.empty() ? "." : c.pattern);
    int seen = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        if (ofKind(lines[i], kind) && std::regex_search(lines[i], pattern) && ++seen == c.nth) {
            aim.call = callName(lines[i]);
            aim.target = targetPattern(callTarget(lines[i]));
            aim.nth = numberOnItsTarget(lines, i, aim.target);
            aim.line = lines[i];
            aim.shapes = shapesOnTarget(lines, i + 1, aim);
            return true;
        }
    }
    return false;
}

// The call that strace injected a fault into, in its output: its index
// among the output's calls, or -1 (and what went wrong in `why`).
inline int injectedCall(const std::string &text, std::string &why)
{
    const std::vector<std::string> lines = callLines(text);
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

// The call of a struck run's trace that the striker struck, as the aim
// numbers it, or -1 (and why in `why`).  A failed call ends with the error,
// a killed one is the last and has no result.
inline int struckCall(const std::vector<std::string> &lines, const std::string &text, const Aim &aim,
                      const std::string &error, std::string &why)
{
    const std::regex target(aim.target);
    int seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (callName(lines[i]) != aim.call || !std::regex_match(callTarget(lines[i]), target) || ++seen != aim.nth) {
            continue;
        }
        const bool killed = i + 1 == lines.size() && lines[i].ends_with("= ?") &&
                            text.find("+++ killed by SIGKILL +++") != std::string::npos;
        if (error.empty() ? !killed : lines[i].find("= -1 " + error + " ") == std::string::npos) {
            why = "the call it means did not " + (error.empty() ? std::string("end the run: ") : "fail: ") + lines[i];
            return -1;
        }
        return static_cast<int>(i);
    }
    why = "the run made " + std::to_string(seen) + " " + aim.call + " calls on " + aim.target;
    return -1;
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
// (ENOSPC, EIO), or killed with SIGKILL when error is empty.  The striker
// must report that it struck, and strace's output must show that call so
// (failed, or the last and killed), after the calls of its name on its
// target that the recorded run made before it, with the recorded call's
// shape.
// Only a call on what the looks at xz touch (the progress file, xz itself)
// moves with the number of looks, which the machine's load changes: a run
// whose struck call is not the one meant is run again in a fresh appliance,
// at most four times.  `hit` says whether the last run was struck at the
// call meant (a failure is added when not).
inline Struck strikeAt(const CallAt &c, const std::string &error)
{
    Struck s;
    Aim aim;
    if (!aimFrom(recordedCalls(c.run), c, aim)) {
        ADD_FAILURE() << "the run makes no " << describe(c);
        return s;
    }
    s.meant = aim.line;
    const bool kill = error.empty();
    const std::vector<std::string> strike = {aim.call, aim.target, std::to_string(aim.nth), kill ? "kill" : error,
                                             kStruckReport};
    std::string why;
    for (int attempt = 0; attempt < 4; ++attempt) {
        s.rig = callRunRig(c.run);
        TransactionRig &t = *s.rig;
        s.bootBefore = t.bootFiles();
        s.stagedBefore = stagedUpdate(t.a);
        s.logBefore = t.a.readFile(kLogFile);
        s.progressBefore = progressText(t.a);
        s.run = t.runProgram(straceWords(callKind(c.kind).calls, strike));
        const std::string text = t.a.readFile(kCallTrace);
        const std::vector<std::string> lines = callLines(text);
        const std::string report = t.a.exists(kStruckReport) ? t.a.readFile(kStruckReport) : "";
        const int at = struckCall(lines, text, aim, error, why);
        if (!report.starts_with(aim.call + " ") || !report.ends_with(" " + std::to_string(aim.nth) + "\n")) {
            why = "the striker struck no call: " + (report.empty() ? std::string("no report") : report);
            continue;
        }
        if (at < 0) {
            continue;
        }
        s.line = lines[static_cast<size_t>(at)];
        // The calls on the target up to the struck one are those of the
        // recorded run; a call killed as it begins shows only the arguments
        // it takes (a wait shows its pid).
        std::vector<std::string> shapes = shapesOnTarget(lines, static_cast<size_t>(at) + 1, aim);
        const std::string shape = shapes.back();
        shapes.pop_back();
        const size_t unfinished = shape.find(" <unfinished ...>");
        const std::string &meant = aim.shapes.back();
        if (shapes.size() + 1 == aim.shapes.size() && std::equal(shapes.begin(), shapes.end(), aim.shapes.begin()) &&
            (unfinished == std::string::npos ? shape == meant : meant.starts_with(shape.substr(0, unfinished)))) {
            s.hit = true;
            return s;
        }
        why = "struck " + s.line + ", the calls on its target up to it:\n" +
              ::testing::PrintToString(shapesOnTarget(lines, static_cast<size_t>(at) + 1, aim)) + "\nnot\n" +
              ::testing::PrintToString(aim.shapes);
    }
    ADD_FAILURE() << "the row means " << describe(c) << ": " << aim.line << "\n(" << aim.call << " #" << aim.nth
                  << " on " << aim.target << ")\nbut " << why;
    return s;
}

}  // namespace
