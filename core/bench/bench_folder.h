// A bench's own folder under $TMPDIR (or /tmp), made afresh and removed with
// all it holds when its holder goes (after whatever the holder's owner
// unmounted in its own destructor).
#pragma once

#include <cstdlib>
#include <string>

class BenchFolder {
public:
    // "<prefix>XXXXXX" made by mkdtemp; path() is "" when it could not be made.
    explicit BenchFolder(const char *prefix)
    {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~BenchFolder()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            (void)!system(cmd.c_str());
        }
    }
    BenchFolder(const BenchFolder &) = delete;
    BenchFolder &operator=(const BenchFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};
