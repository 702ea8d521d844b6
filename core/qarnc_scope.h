// Scope holders of the core library: what a scope takes or changes is given
// back when it ends, on every way out of it, so that a function needs no
// clean-up label and no early return forgets a step of its clean-up.
#pragma once

#include <cerrno>
#include <utility>

// Keeps errno across the clean-up after a failure: errno is the failure's
// again when the holder goes, whatever the calls in its scope set.
//   { QARNCErrnoKeep keep; unlink(temp); }
class QARNCErrnoKeep {
public:
    QARNCErrnoKeep() noexcept : saved_(errno) {}
    QARNCErrnoKeep(const QARNCErrnoKeep &) = delete;
    QARNCErrnoKeep &operator=(const QARNCErrnoKeep &) = delete;
    ~QARNCErrnoKeep() { errno = saved_; }

private:
    int saved_;
};

// Runs `undo` when the scope ends, unless it was dismissed first: the frees
// of a function's lists and buffers, in the order it wrote them.
//   SzList *found = ...;
//   QARNCScopeExit freeFound([&] { QARNCSzListFree(found); });
template <class Undo>
class QARNCScopeExit {
public:
    explicit QARNCScopeExit(Undo undo) noexcept : undo_(std::move(undo)) {}
    QARNCScopeExit(const QARNCScopeExit &) = delete;
    QARNCScopeExit &operator=(const QARNCScopeExit &) = delete;
    ~QARNCScopeExit()
    {
        if (armed_) {
            undo_();
        }
    }
    // What it would undo stays as it is: the caller keeps it.
    void dismiss() noexcept { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};
