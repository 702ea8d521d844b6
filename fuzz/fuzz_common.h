// Shared pieces of the fuzz harnesses: a private temporary directory per
// process, input files inside it, and seed writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzz {

// The process's own temporary directory (created on first use, removed at exit).
inline const std::string &tempDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/updater-fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        std::string d = tmpl;
        static std::string cleanup = d;
        atexit([] { std::string cmd = "rm -rf '" + cleanup + "'"; (void)!system(cmd.c_str()); });
        return d;
    }();
    return dir;
}

inline void writeFile(const std::string &path, std::string_view data)
{
    FILE *fp = fopen(path.c_str(), "we");
    if (fp == nullptr) {
        perror(path.c_str());
        abort();
    }
    if (!data.empty() && fwrite(data.data(), 1, data.size(), fp) != data.size()) {
        abort();
    }
    fclose(fp);
}

inline std::string readFile(const std::string &path)
{
    std::string s;
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        return s;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        s.append(buf, n);
    }
    fclose(fp);
    return s;
}

// The input file of a harness, in its temporary directory.
inline std::string inputFile(std::string_view data, const char *name = "input")
{
    std::string path = tempDir() + "/" + name;
    writeFile(path, data);
    return path;
}

// Splits data at the first n NUL bytes: n+1 parts (missing parts empty).
inline std::vector<std::string> split(const uint8_t *data, size_t size, int n)
{
    std::vector<std::string> parts;
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    for (int i = 0; i < n; ++i) {
        size_t at = rest.find('\0');
        if (at == std::string_view::npos) {
            parts.emplace_back(rest);
            rest = {};
        } else {
            parts.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
    }
    parts.emplace_back(rest);
    return parts;
}

inline std::string join(std::initializer_list<std::string_view> parts)
{
    std::string s;
    bool first = true;
    for (auto p : parts) {
        if (!first) {
            s.push_back('\0');
        }
        s.append(p);
        first = false;
    }
    return s;
}

// Writes the seeds into $FUZZ_SEED_DIR (build.sh sets it for a run with -runs=0).
inline void writeSeeds(const std::vector<std::string> &seeds)
{
    const char *dir = getenv("FUZZ_SEED_DIR");
    if (dir == nullptr) {
        return;
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        writeFile(std::string(dir) + "/seed-" + std::to_string(i), seeds[i]);
    }
}

#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            fprintf(stderr, "%s:%d check failed: %s\n", __FILE__, __LINE__, #cond);                \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

}  // namespace fuzz
