#include "disk_model.h"
#include "disk/disk_internal.h"

#include <cstring>
#include <regex.h>

namespace {

// The patterns come with the databases that a patch ships.  The platform's
// compiler copies what a repetition repeats ("a+" becomes "aa*", "a{2,5}"
// five copies), and its work on the copies of a repetition that holds
// further repetitions grows far faster than their number: "((a*)*){300}"
// takes seconds, "a???????????????++++" as long.  A back-reference makes
// the matching try every split of the text.  Such a pattern is taken as one
// that does not compile; plain patterns of disk models stay far below the
// bounds.
constexpr size_t kMaxNodes = 256;
constexpr int kMaxRepeatDepth = 2;
constexpr int kMaxGroupDepth = 32;

class PatternCost {
public:
    explicit PatternCost(const char *pattern) : p_(pattern) {}

    bool Fits()
    {
        int depth = 0;
        size_t nodes = Alternation(0, &depth);
        return ok_ && nodes <= kMaxNodes && depth <= kMaxRepeatDepth;
    }

private:
    static size_t Add(size_t a, size_t b) { return a + b > kMaxNodes ? kMaxNodes + 1 : a + b; }
    static size_t Mul(size_t a, size_t b) { return b != 0 && a > kMaxNodes / b ? kMaxNodes + 1 : a * b; }

    // The nodes of the alternatives at p_; *depth: the most repetitions
    // that any part of them lies inside.
    size_t Alternation(int groups, int *depth)
    {
        if (groups > kMaxGroupDepth) {
            ok_ = false;
            return 0;
        }
        size_t nodes = Sequence(groups, depth);
        while (ok_ && *p_ == '|') {
            ++p_;
            nodes = Add(nodes, Sequence(groups, depth));
        }
        return nodes;
    }

    size_t Sequence(int groups, int *depth)
    {
        size_t nodes = 0;
        while (ok_ && *p_ != '\0' && *p_ != '|' && !(*p_ == ')' && groups > 0)) {
            int inner = 0;
            size_t atom = Atom(groups, &inner);
            nodes = Add(nodes, Repeats(atom, &inner));
            *depth = inner > *depth ? inner : *depth;
        }
        return nodes;
    }

    size_t Atom(int groups, int *depth)
    {
        char c = *p_++;
        if (c == '(') {
            size_t inner = Alternation(groups + 1, depth);
            if (*p_ == ')') {
                ++p_;
            }
            return Add(inner, 1);
        }
        if (c == '[') {
            Bracket();
        } else if (c == '\\' && *p_ != '\0') {
            if (*p_ >= '1' && *p_ <= '9') {
                ok_ = false;   // a back-reference
            }
            ++p_;
        }
        return 1;
    }

    // Past a bracket expression: a "]" first is one of its characters, and
    // "[:", "[=" and "[." run to their own closing pair.
    void Bracket()
    {
        if (*p_ == '^') {
            ++p_;
        }
        if (*p_ == ']') {
            ++p_;
        }
        while (*p_ != '\0' && *p_ != ']') {
            if (*p_ == '[' && (p_[1] == ':' || p_[1] == '=' || p_[1] == '.')) {
                char kind = p_[1];
                p_ += 2;
                while (*p_ != '\0' && !(*p_ == kind && p_[1] == ']')) {
                    ++p_;
                }
                if (*p_ != '\0') {
                    p_ += 2;
                }
            } else {
                ++p_;
            }
        }
        if (*p_ == ']') {
            ++p_;
        }
    }

    // Each repetition after an atom wraps it once more.
    size_t Repeats(size_t nodes, int *depth)
    {
        for (;; ++*depth) {
            size_t copies = 0;
            if (*p_ == '*' || *p_ == '?') {
                ++p_;
                nodes = Add(nodes, 1);
            } else if (*p_ == '+') {
                ++p_;
                nodes = Add(Mul(nodes, 2), 1);
            } else if (*p_ == '{' && Interval(&copies)) {
                nodes = Add(Mul(nodes, copies), 1);
            } else {
                return nodes;
            }
        }
    }

    static size_t Number(const char **q)
    {
        size_t n = 0;
        while (**q >= '0' && **q <= '9') {
            n = n > kMaxNodes ? n : n * 10 + static_cast<size_t>(**q - '0');
            ++*q;
        }
        return n;
    }

    // "{m}", "{m,}", "{m,n}" or "{,n}": the copies it makes; false (and
    // nothing read) for a brace that is no interval.
    bool Interval(size_t *copies)
    {
        const char *q = p_ + 1;
        bool low = *q >= '0' && *q <= '9';
        size_t m = Number(&q);
        size_t n = m;
        bool open = false;
        if (*q == ',') {
            ++q;
            bool high = *q >= '0' && *q <= '9';
            n = Number(&q);
            open = !high;
            if (!low && !high) {
                return false;
            }
        } else if (!low) {
            return false;
        }
        if (*q != '}') {
            return false;
        }
        p_ = q + 1;
        size_t most = open ? m + 1 : (n > m ? n : m);
        *copies = most > 0 ? most : 1;
        return true;
    }

    const char *p_;
    bool ok_ = true;
};

}  // namespace

bool velm_disk::RegexFits(const char *pattern, int cflags)
{
    return (cflags & REG_EXTENDED) == 0 || PatternCost(pattern).Fits();
}

int VELMDiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole)
{
    if (pattern == nullptr || !velm_disk::RegexFits(pattern, cflags)) {
        return 0;
    }
    regex_t re;
    if (regcomp(&re, pattern, cflags) != 0) {
        return 0;
    }
    int result = 0;
    regmatch_t match[1];
    if (text != nullptr && regexec(&re, text, 1, match, eflags) == 0) {
        result = 1;
        // A REG_NOSUB pattern reports no position; only a whole-text test needs one.
        if (whole != 0 &&
            (match[0].rm_so != 0 || match[0].rm_eo != static_cast<regoff_t>(strlen(text)))) {
            result = 0;
        }
    }
    regfree(&re);
    return result;
}
