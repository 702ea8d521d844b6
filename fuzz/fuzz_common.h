// Shared pieces of the fuzz harnesses: a private temporary directory per
// process, input files inside it, and seed writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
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

inline void makeDirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    if (system(cmd.c_str()) != 0) {
        abort();
    }
}

// A stand-in of the kernel's block device and PCI directories under root
// (for the adapter card lookup): "sata1" lies 8 components below the PCIe
// switch of card A, "nvme0n1" 5 below the switch of card C; other devices
// have no entry.
inline void adapterCardSysfs(const std::string &root)
{
    struct Card {
        const char *sw;
        const char *dev;
        int depth;
        std::vector<std::pair<std::string, std::string>> ids;
    };
    // Card A is told from card B by bits 7-10 of the word at 0x420 of the
    // switch's configuration space (0 for A).
    const Card cards[] = {
        {"switch-a", "sata1", 8, {{"vendor", "0x111d\n"}, {"device", "0x806e\n"}, {"config", std::string(0x440, '\0')}}},
        {"switch-c", "nvme0n1", 5,
         {{"vendor", "0x1b21\n"}, {"device", "0x2824\n"}, {"subsystem_vendor", "0x6d2a\n"},
          {"subsystem_device", "0x2002\n"}}},
    };
    makeDirs(root + "/block");
    for (const Card &c : cards) {
        std::string dir = root + "/devices/" + c.sw;
        makeDirs(dir);
        for (const auto &id : c.ids) {
            writeFile(dir + "/" + id.first, id.second);
        }
        std::string below = dir;
        for (int i = 1; i < c.depth; ++i) {
            below += "/l" + std::to_string(i);
        }
        makeDirs(below + "/" + c.dev);
        if (symlink((below + "/" + c.dev).c_str(), (root + "/block/" + c.dev).c_str()) != 0) {
            abort();
        }
    }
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
