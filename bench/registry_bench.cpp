// The cost of the Linux registry per value: enumerating a key's values by index, and writing
// values in one transaction, at several key sizes, so that one can see that the cost of one
// value does not grow with the size of the key.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "winapi/store.h"

namespace {

// A store of its own in a temporary folder, removed at the end.
class BenchStore {
public:
    BenchStore() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            m_dir = tmpl;
        KvRegUseStore((m_dir + "/registry.db").c_str());
    }
    ~BenchStore() {
        KvRegUseStore(nullptr);
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }
    BenchStore(const BenchStore&) = delete;
    BenchStore& operator=(const BenchStore&) = delete;

private:
    std::string m_dir;
};

std::u16string ValueName(int64_t i) {
    std::string ascii = "value_" + std::to_string(i);
    return std::u16string(ascii.begin(), ascii.end());
}

const char16_t kKeyPath[] = u"software\\kvbench\\big";

HKEY CreateKey() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

// Writes `count` REG_SZ values in one transaction; false when a call failed.
bool WriteValues(HKEY key, int64_t count) {
    static const char16_t kData[] = u"a typical setting";
    if (KvRegBeginTransaction() != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (int64_t i = 0; i < count && ok; ++i) {
        std::u16string name = ValueName(i);
        ok = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kData),
                            sizeof kData) == ERROR_SUCCESS;
    }
    return KvRegCommitTransaction() == ERROR_SUCCESS && ok;
}

void PerValue(benchmark::State& state, int64_t count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_value"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Opens the key afresh and reads every value by index: name, type and (when `withData`) data.
void EnumerateValues(benchmark::State& state, bool withData) {
    const int64_t count = state.range(0);
    BenchStore store;
    HKEY key = CreateKey();
    if (key == nullptr || !WriteValues(key, count)) {
        state.SkipWithError("cannot fill the key");
        return;
    }
    RegCloseKey(key);
    for (auto _ : state) {
        HKEY reader = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &reader);
        int64_t seen = 0;
        for (DWORD i = 0;; ++i) {
            char16_t name[64];
            DWORD cch = 64;
            BYTE data[64];
            DWORD size = sizeof data;
            DWORD type = 0;
            LSTATUS rc = RegEnumValueW(reader, i, name, &cch, nullptr, &type,
                                       withData ? data : nullptr, withData ? &size : nullptr);
            if (rc != ERROR_SUCCESS)
                break;
            benchmark::DoNotOptimize(data);
            ++seen;
        }
        RegCloseKey(reader);
        if (seen != count) {
            state.SkipWithError("enumeration ended early");
            break;
        }
    }
    PerValue(state, count);
}

void BM_EnumerateValueNames(benchmark::State& state) {
    EnumerateValues(state, false);
}
void BM_EnumerateValuesWithData(benchmark::State& state) {
    EnumerateValues(state, true);
}

// Writes `count` new values into an empty key in one transaction.
void BM_WriteValuesInOneTransaction(benchmark::State& state) {
    const int64_t count = state.range(0);
    BenchStore store;
    for (auto _ : state) {
        state.PauseTiming();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\kvbench");
        HKEY key = CreateKey();
        state.ResumeTiming();
        bool ok = key != nullptr && WriteValues(key, count);
        RegCloseKey(key);
        if (!ok) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    PerValue(state, count);
}

BENCHMARK(BM_EnumerateValueNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateValuesWithData)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteValuesInOneTransaction)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
