// Cost of reading one key of a system information file, and of string hash
// lookups next to std::unordered_map on the same keys.
// Named *_main.cpp so that only the benchmark program is built from it, not
// the core library (the library must not carry its template instances).
#include "qarnc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// A system information file of realistic size: a few hundred keys, quoted
// values, a few comments and blank lines.
struct InfoFile {
    std::string path;
    std::vector<std::string> keys;
    InfoFile()
    {
        char tmpl[] = "/tmp/kvbenchXXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        FILE *fp = fdopen(fd, "w");
        fprintf(fp, "# system information\n");
        for (int i = 0; i < 400; ++i) {
            std::string key = (i % 3 == 0 ? "support_" : i % 3 == 1 ? "max_" : "velm_feature_") + std::to_string(i);
            keys.push_back(key);
            if (i % 50 == 0) {
                fprintf(fp, "\n; group %d\n", i / 50);
            }
            std::string value = i % 3 == 0 ? "yes" : "value-" + std::to_string(i * 7);
            fprintf(fp, "%s=\"%s\"\n", key.c_str(), value.c_str());
        }
        fclose(fp);
    }
    ~InfoFile() { unlink(path.c_str()); }
};

InfoFile &info()
{
    static InfoFile f;
    return f;
}

// The file's keys looked up in turn, one an iteration.
template <typename Lookup>
void lookUpInTurn(benchmark::State &state, const std::vector<std::string> &keys, Lookup &&lookup)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
}

// The file's keys, each to the same value.
std::unordered_map<std::string, std::string> keyMap(const InfoFile &f)
{
    std::unordered_map<std::string, std::string> m;
    for (const auto &k : f.keys) {
        m.emplace(k, "value");
    }
    return m;
}

void BM_GetKeyValue(benchmark::State &state)
{
    const InfoFile &f = info();
    const std::string &key = f.keys[static_cast<size_t>(state.range(0))];
    char buf[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(QARNCFileGetKeyValue(f.path.c_str(), key.c_str(), buf, sizeof buf, 0));
    }
}
BENCHMARK(BM_GetKeyValue)->Arg(0)->Arg(200)->Arg(399);

void BM_GetKeyValueAbsent(benchmark::State &state)
{
    const InfoFile &f = info();
    char buf[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(QARNCFileGetKeyValue(f.path.c_str(), "no_such_key", buf, sizeof buf, 0));
    }
}
BENCHMARK(BM_GetKeyValueAbsent);

void BM_SzHashLookup(benchmark::State &state)
{
    const InfoFile &f = info();
    SzHash *h = QARNCSzHashAlloc(0);
    for (const auto &k : f.keys) {
        QARNCSzHashSetValue(&h, k.c_str(), "value");
    }
    lookUpInTurn(state, f.keys, [h](const std::string &k) { return QARNCSzHashGetValue(h, k.c_str()); });
    QARNCSzHashFree(h);
}
BENCHMARK(BM_SzHashLookup);

// Looked up by C string, as the library's callers hold their keys (a
// temporary std::string per lookup), and by a ready std::string.
void BM_UnorderedMapLookupCString(benchmark::State &state)
{
    const InfoFile &f = info();
    const auto m = keyMap(f);
    lookUpInTurn(state, f.keys, [&m](const std::string &k) { return m.find(k.c_str()); });
}
BENCHMARK(BM_UnorderedMapLookupCString);

void BM_UnorderedMapLookupString(benchmark::State &state)
{
    const InfoFile &f = info();
    const auto m = keyMap(f);
    lookUpInTurn(state, f.keys, [&m](const std::string &k) { return m.find(k); });
}
BENCHMARK(BM_UnorderedMapLookupString);

void BM_SzHashBuild(benchmark::State &state)
{
    const InfoFile &f = info();
    for (auto _ : state) {
        SzHash *h = QARNCSzHashAlloc(0);
        for (const auto &k : f.keys) {
            QARNCSzHashSetValue(&h, k.c_str(), "value");
        }
        benchmark::DoNotOptimize(h);
        QARNCSzHashFree(h);
    }
}
BENCHMARK(BM_SzHashBuild);

}  // namespace
