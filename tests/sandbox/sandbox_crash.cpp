// Crash states of a recording (sandbox.h, CrashState): where a power cut
// can leave disks whose volatile caches keep any subset of what each took
// since its last flush.
#include "sandbox.h"
#include "sandbox_internal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <set>
#include <unistd.h>

namespace sandbox {

using namespace detail;

namespace {

bool isWrite(const Recording::Event &e)
{
    return e.kind == Recording::Event::Write || e.kind == Recording::Event::Zeros;
}

// The writes of a recording, numbered from 1, with what their disks had
// made durable when each of them came.
struct Writes {
    std::vector<const Recording::Event *> at;   // at[k - 1] is write k
    // Per write k, per disk: how many writes of the recording came before
    // that disk's last flush before write k.
    std::vector<std::map<std::string, size_t>> durable;
    std::vector<size_t> flushes;                // writes before each flush of any disk, in order
    // The marks: how many writes came before each, and its text.
    std::vector<std::pair<size_t, std::string>> marks;
};

Writes numbered(const Recording &r)
{
    Writes w;
    std::map<std::string, size_t> lastFlush;
    for (const auto &disk : r.start) {
        lastFlush[disk.first] = 0;   // the start is durable
    }
    for (const Recording::Event &e : r.events) {
        if (isWrite(e)) {
            w.at.push_back(&e);
            w.durable.push_back(lastFlush);
        } else if (e.kind == Recording::Event::Flush) {
            lastFlush[e.disk] = w.at.size();
            w.flushes.push_back(w.at.size());
        } else {
            w.marks.emplace_back(w.at.size(), e.data);
        }
    }
    return w;
}

// The writes up to the cut that no flush of their disk made durable.
std::vector<size_t> pendingAt(const Writes &w, size_t cut)
{
    std::vector<size_t> pending;
    if (cut == 0) {
        return pending;
    }
    const std::map<std::string, size_t> &durable = w.durable[cut - 1];
    for (size_t k = 1; k <= cut; ++k) {
        if (k > durable.at(w.at[k - 1]->disk)) {
            pending.push_back(k);
        }
    }
    return pending;
}

std::string describe(const Writes &w, size_t cut, const std::vector<size_t> &lost, const std::string &how)
{
    std::string text = "cut after write " + std::to_string(cut) + " of " + std::to_string(w.at.size());
    const std::pair<size_t, std::string> *mark = nullptr;
    for (const auto &m : w.marks) {
        if (m.first <= cut) {
            mark = &m;
        }
    }
    if (mark != nullptr) {
        text += " (" + std::to_string(cut - mark->first) + " after mark \"" + mark->second + "\")";
    }
    if (lost.empty()) {
        return text + ", every write up to it kept";
    }
    text += ", " + how + ": lost";
    const std::vector<size_t> pending = pendingAt(w, cut);
    std::map<std::string, std::string> perDisk;
    std::map<std::string, int> pendingPerDisk;
    for (size_t k : pending) {
        ++pendingPerDisk[w.at[k - 1]->disk];
    }
    for (size_t k : lost) {
        const Recording::Event &e = *w.at[k - 1];
        perDisk[e.disk] += " " + std::to_string(k) + (e.kind == Recording::Event::Zeros ? "z@" : "@") +
                           std::to_string(e.offset) + "+" + std::to_string(e.length);
    }
    for (const auto &[disk, writes] : perDisk) {
        text += " " + disk + " [" + writes.substr(1) + "] of its " + std::to_string(pendingPerDisk[disk]) +
                " since its last flush;";
    }
    text.pop_back();
    return text;
}

}  // namespace

std::vector<CrashState> crashStates(const Recording &r, const CrashStateChoice &choice)
{
    const Writes w = numbered(r);
    const size_t last = std::min(choice.to, w.at.size());
    std::vector<CrashState> states;
    if (choice.from > last) {
        return states;
    }
    if (choice.prefixes) {
        for (size_t cut = choice.from; cut <= last; ++cut) {
            states.push_back({cut, {}, describe(w, cut, {}, "")});
        }
    }
    if (choice.subsetsPerEpoch <= 0) {
        return states;
    }
    std::mt19937 random(choice.seed);
    // A draw that gives a state listed already is passed over: an epoch of
    // one write has only one subset that loses anything.
    std::set<std::pair<size_t, std::vector<size_t>>> drawn;
    // The epochs: the writes after one flush (of any disk) up to the next.
    std::vector<size_t> bounds = {0};
    for (size_t f : w.flushes) {
        if (f > bounds.back()) {
            bounds.push_back(f);
        }
    }
    if (bounds.back() < w.at.size()) {
        bounds.push_back(w.at.size());
    }
    for (size_t e = 1; e < bounds.size(); ++e) {
        const size_t lo = std::max(bounds[e - 1] + 1, std::max<size_t>(choice.from, 1));
        const size_t hi = std::min(bounds[e], last);
        if (lo > hi) {
            continue;
        }
        for (int n = 0; n < choice.subsetsPerEpoch; ++n) {
            const size_t cut = std::uniform_int_distribution<size_t>(lo, hi)(random);
            const std::vector<size_t> pending = pendingAt(w, cut);
            if (pending.empty()) {
                continue;   // everything up to the cut is durable: the prefix state
            }
            std::vector<size_t> lost;
            for (size_t k : pending) {
                if (std::bernoulli_distribution(0.5)(random)) {
                    lost.push_back(k);
                }
            }
            if (lost.empty()) {
                lost.push_back(pending[std::uniform_int_distribution<size_t>(0, pending.size() - 1)(random)]);
            }
            if (!drawn.emplace(cut, lost).second) {
                continue;
            }
            const std::string how = "random subset (seed " + std::to_string(choice.seed) + ", flush epoch " +
                                    std::to_string(e) + " of writes " + std::to_string(bounds[e - 1] + 1) + "-" +
                                    std::to_string(bounds[e]) + ")";
            states.push_back({cut, lost, describe(w, cut, lost, how)});
        }
    }
    return states;
}

void crashStateImages(const Recording &r, const CrashState &s, const std::map<std::string, std::string> &images)
{
    std::map<std::string, int> out;
    auto closeAll = [&out] {
        for (const auto &o : out) {
            close(o.second);
        }
    };
    try {
        for (const auto &[disk, start] : r.start) {
            auto image = images.find(disk);
            if (image == images.end()) {
                failPlain("no image path for disk " + disk);
            }
            copyImage(start, image->second);
            int fd = open(image->second.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                fail("open " + image->second);
            }
            out[disk] = fd;
        }
        size_t k = 0;
        for (const Recording::Event &e : r.events) {
            if (!isWrite(e)) {
                continue;
            }
            if (++k > s.cut) {
                break;
            }
            if (std::binary_search(s.lost.begin(), s.lost.end(), k)) {
                continue;
            }
            const int fd = out.at(e.disk);
            const off_t at = static_cast<off_t>(e.offset);
            bool ok;
            if (e.kind == Recording::Event::Write) {
                ok = pwrite(fd, e.data.data(), e.data.size(), at) == static_cast<ssize_t>(e.data.size());
            } else {
                ok = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(e.length)) ==
                     0;
            }
            if (!ok) {
                fail("write " + e.disk + "'s image of the state " + s.description);
            }
        }
    } catch (...) {
        closeAll();
        throw;
    }
    std::string unclosed;
    int e = 0;
    for (const auto &[disk, fd] : out) {
        if (close(fd) != 0 && unclosed.empty()) {
            e = errno;
            unclosed = disk;
        }
    }
    if (!unclosed.empty()) {
        errno = e;
        fail("close the image of " + unclosed);
    }
}

}  // namespace sandbox
