// Temporary folders and file helpers for the key/value file tests.
#pragma once

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kvtest {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kvtestXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)system(cmd.c_str());
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // The names in the folder, to see that no temporary file stays behind.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    out.insert(n);
                }
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

inline void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kvtest
