// kvbench: the module's import and export side by side with their floors (the XML library's
// own load and save, SQLite's own inserts and reads) and with Wine's regedit, in one run, as
// one table. Each measured step runs in a child process of its own (see measured_steps.h).
//
//   kvbench run [--sizes 1000,10000,100000] [--million] [--runs N] [--work DIR]
//               [--tool PATH] [--wine PATH] [--windows-tool PATH] [--wine-path WINEPATH]
//               [--wine-max N] [--shapes N] [--wine-values N]
//   kvbench generate N FILE [SHAPE] | floor-load FILE
//         | floor-insert DB KEYS VALUES NAME_BYTES DATA_BYTES
//         | floor-export DB N OUT | import STORE FILE plain|installer | export STORE OUT | noop
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "config_shape.h"
#include "measured_steps.h"

namespace kvbench {
namespace {

// Settings of a whole run, filled from the command line in Run. MeasureSize takes its own copy so
// that it can lower the number of runs for one size.
struct Options {
    std::vector<size_t> sizes = {1000, 10000, 100000};
    int runs = 5;
    std::string work = "bench-work";
    // Path of this program, which starts itself again with a subcommand for its measured steps.
    std::string self;
    std::string tool;           // the Linux kvconfig tool, for the .reg file of the values
    std::string wine;           // empty: no Wine comparison
    std::string windowsTool;    // kvconfig.exe; empty: no Windows build to run
    std::string winePath;       // WINEPATH for the Windows build's libraries
    size_t wineMax = 100000;    // the Wine cases only up to this many elements (they are slow)
    size_t shapeSize = 100000;  // elements of each one-shape file; 0: no shape cases
    size_t wineValues = 5000;   // strings of the Windows build's cases against regedit; 0: none
};

// The 1,000,000 size takes minutes per run: at most three runs of it.
constexpr size_t kLargeSize = 1000000;
constexpr int kLargeRuns = 3;

// One measured case: the median of its runs.
struct Measure {
    // Stays false when a run failed or when there was no run at all; seconds is then 0.
    bool ok = false;
    double seconds = 0;
    // The highest peak of the runs, not their median.
    long peakKiB = 0;
    std::string note;
};

// Takes the runs of one step and gives the median of their times and the highest of their peaks.
// The first failed run ends it: ok stays false, and the note holds the exit status and the first
// 300 characters of the output. useWall picks the time of the whole process, for programs under
// Wine whose start-up is then taken off with a baseline measured the same way.
Measure Median(const std::vector<ChildRun>& runs, bool useWall = false) {
    Measure m;
    std::vector<double> times;
    for (const ChildRun& run : runs) {
        if (!run.ok) {
            m.note = (run.status < 0 ? std::string("ended by a signal")
                                     : "exit status " + std::to_string(run.status)) +
                     ": " + run.out.substr(0, 300);
            return m;
        }
        times.push_back(useWall ? run.wallSeconds : run.stepSeconds);
        m.peakKiB = std::max(m.peakKiB, run.peakKiB);
    }
    if (times.empty())
        return m;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    // An even number of runs has two middle times, which are averaged: 2, 3, 5 and 9 seconds give
    // 4.
    m.seconds = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    m.ok = true;
    return m;
}

// A child's output on one line of the table: line ends as "; ", the last one dropped.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            continue;
        // A vertical bar would open a new cell in the Markdown table, so it is written as a slash.
        if (c == '\n')
            out += "; ";
        else if (c == '|')
            out += '/';
        else
            out.push_back(c);
    }
    // Several line ends at the end all go: "a" followed by two of them is first "a; ; " and then
    // "a".
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0)
        out.resize(out.size() - 2);
    return out;
}

// Deletes a database together with its rollback journal. SQLite could otherwise apply a journal
// left by an interrupted run to the new database of the same name. A missing file is not an error.
void Remove(const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

// Gives -1 when the file cannot be examined; the rows that divide by 1024 then show 0 KiB.
long FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Puts the current directory before a relative path without resolving dots or links, so the path
// need not exist yet. If the current directory cannot be read, the path comes back unchanged.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

// What the import wrote: the store's values, their average name and data sizes.
struct StoreCensus {
    // All four stay 0 when the store cannot be opened or queried. The two sizes are averages per
    // value, rounded to whole numbers.
    size_t values = 0;
    size_t keys = 0;
    size_t nameBytes = 0;
    size_t dataBytes = 0;
};

// Reads from a finished store the figures that FloorInserts passes on, so that the floor writes as
// many rows, of about the same size, as the import did.
StoreCensus Census(const std::string& store) {
    StoreCensus census;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(store.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and that handle has to be closed
        // as well.
        sqlite3_close(raw);
        return census;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* stmt = nullptr;
    // avg gives NULL for an empty table, which coalesce turns into 0. Rows whose data is NULL do
    // not enter the average of the data sizes.
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT count(*), coalesce(avg(length(name)), 0),"
                           " coalesce(avg(length(data)), 0), (SELECT count(*) FROM reg_keys)"
                           " FROM reg_values",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        census.values = static_cast<size_t>(sqlite3_column_int64(stmt, 0));
        // Adding 0.5 before the cast rounds to the nearest whole number: 12.6 becomes 13.
        census.nameBytes = static_cast<size_t>(sqlite3_column_double(stmt, 1) + 0.5);
        census.dataBytes = static_cast<size_t>(sqlite3_column_double(stmt, 2) + 0.5);
        census.keys = static_cast<size_t>(sqlite3_column_int64(stmt, 3));
    }
    // The statement must be finalized before db goes out of scope, since sqlite3_close refuses to
    // close a connection that still has one. Finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    return census;
}

// Variables set on top of the inherited environment for every measured child. Log and pipes go to
// the work directory, so options.work must have its final, absolute value before this is called.
// The password has to stay equal to kBenchPassword, with which the generated documents are
// protected.
Environment ModuleEnvironment(const Options& options) {
    return {
        {"KVCONFIG_LOG_FILE", options.work + "/kvbench.log"},
        {"KVCONFIG_PIPE_DIR", options.work},
        {"KVCONFIG_MACHINE_ID", "5c1a7e0b9d2f4e6a8b3c1d0e9f8a7b6c"},
        {"KVCONFIG_LOGGED_USER", "bench"},
        {"KVCONFIG_ACP", "65001"},
        {"KVCONFIG_PASSWORD", "bench-password"},
    };
}

// Extends the module's environment for programs under Wine. The prefix lies in the work directory,
// apart from the user's own. An empty DISPLAY entry means that the variable is removed, and the
// DLL overrides turn off mscoree and mshtml, so that a new prefix does not ask to install Mono or
// Gecko.
Environment WineEnvironment(const Options& options) {
    Environment env = ModuleEnvironment(options);
    env["WINEPREFIX"] = options.work + "/wine-prefix";
    env["WINEDEBUG"] = "-all";
    env["DISPLAY"] = std::nullopt;
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    if (!options.winePath.empty())
        env["WINEPATH"] = options.winePath;
    return env;
}

// Wine's server beside the loader: kept running for the whole run, so that each Wine program
// that is measured does not start one of its own.
std::string WineServer(const Options& options) {
    // Keeps the last slash: "/usr/bin/wine64" gives "/usr/bin/wineserver64". Without a slash rfind
    // gives npos, npos + 1 wraps to 0, and the bare server name is then looked up in PATH by
    // execvp.
    const std::string folder = options.wine.substr(0, options.wine.rfind('/') + 1);
    return folder +
           (options.wine.size() >= 2 && options.wine.compare(options.wine.size() - 2, 2, "64") == 0
                ? "wineserver64"
                : "wineserver");
}

// Wine maps drive Z: to the root folder, so the path must be absolute: "/tmp/a.reg" becomes
// "Z:\tmp\a.reg".
std::string WinePath(const std::string& path) {
    std::string out = "Z:";
    for (char c : path)
        out.push_back(c == '/' ? '\\' : c);
    return out;
}

// Runs one command several times in a row, deleting the given databases before each run. It stops
// after the first failure but keeps that run as the last one, so that Median finds it and reports
// why.
std::vector<ChildRun> Repeat(int runs, const std::vector<std::string>& argv, const Environment& env,
                             const std::vector<std::string>& removeFirst) {
    std::vector<ChildRun> out;
    for (int i = 0; i < runs; ++i) {
        for (const std::string& path : removeFirst)
            Remove(path);
        out.push_back(RunChild(argv, env));
        if (!out.back().ok)
            break;
    }
    return out;
}

// One step of a case: the child's command and the files removed before each of its runs.
struct Step {
    // Handed to RunChild as it stands: the program first, then its arguments.
    std::vector<std::string> argv;
    std::vector<std::string> removeFirst;
};

// The steps' runs taken in turn, one run of each step a round, so that a change in the
// machine's speed during the case falls on a step and on its floors alike. The median of each
// step's runs, in the steps' order; a failed run ends the rounds.
std::vector<Measure> Interleaved(int runs, const std::vector<Step>& steps, const Environment& env) {
    std::vector<std::vector<ChildRun>> taken(steps.size());
    // One failure ends the rounds for all steps, since later steps use files of earlier ones. If
    // the third of six steps fails in round 3, the first three have three runs and the others two.
    // A step that never ran gets a Measure that is not ok and has an empty note.
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i)
        for (size_t s = 0; s < steps.size() && !failed; ++s) {
            for (const std::string& path : steps[s].removeFirst)
                Remove(path);
            taken[s].push_back(RunChild(steps[s].argv, env));
            failed = !taken[s].back().ok;
        }
    std::vector<Measure> out;
    for (const std::vector<ChildRun>& runsOfStep : taken)
        out.push_back(Median(runsOfStep));
    return out;
}

// The insert floor of what an import wrote: as many key and value rows, of the same sizes.
Step FloorInserts(const Options& options, const StoreCensus& census, const std::string& db) {
    // The order of these arguments must match what main reads for floor-insert: database, keys,
    // values, name size, data size.
    return {{options.self, "floor-insert", db, std::to_string(census.keys),
             std::to_string(census.values), std::to_string(census.nameBytes),
             std::to_string(census.dataBytes)},
            {}};
}

// ---- the table ----

std::string Seconds(const Measure& m) {
    if (!m.ok)
        return "failed";
    char text[32];
    // From one second up two decimals of seconds, below that milliseconds: 1.5 gives "1.50 s" and
    // 0.0123 gives "12.3 ms".
    if (m.seconds >= 1)
        std::snprintf(text, sizeof(text), "%.2f s", m.seconds);
    else
        std::snprintf(text, sizeof(text), "%.1f ms", m.seconds * 1e3);
    return text;
}

// Microseconds per item: 0.5 seconds over 10,000 items gives "50.00". No items gives a dash in
// place of a division by zero.
std::string PerItem(double seconds, size_t items) {
    if (items == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", seconds / static_cast<double>(items) * 1e6);
    return text;
}

std::string MiB(long kib) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(kib) / 1024.0);
    return text;
}

// How many times the floor a value takes. A floor that was not measured is 0 and gives a dash.
std::string Ratio(double value, double floor) {
    if (floor <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.2fx", value / floor);
    return text;
}

// Prints one line of the Markdown table. The seven cells must match the header that Run prints.
void Row(const std::string& size, const std::string& what, const std::string& time,
         const std::string& perElement, const std::string& peak, const std::string& ratio,
         const std::string& memRatio) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", size.c_str(), what.c_str(), time.c_str(),
                perElement.c_str(), peak.c_str(), ratio.c_str(), memRatio.c_str());
    // Flushed so that a finished row shows before the next case's long runs, also when the table
    // goes to a file or pipe.
    std::fflush(stdout);
}

// Figures of one document size for the verdicts. In the arrays, index 0 is the plain import and
// index 1 the installer import. Times per element or value are in seconds.
struct SizeResult {
    size_t elements = 0;
    size_t values = 0;
    double importPerElement[2] = {0, 0};
    double importRatio[2] = {0, 0};
    double exportRatio = 0;
    double memoryRatio[2] = {0, 0};
    double ourPerValue = 0;
    // Stays 0 when no regedit case ran; Verdicts then leaves that part of the line out.
    double regeditPerValue = 0;
    bool ok = false;
};

std::string Join(size_t elements) {
    return std::to_string(elements);
}

// Removes the client's keys from the Wine prefix and marks the component installed.
void FreshWineRegistry(const Options& options, const Environment& wineEnv, bool component) {
    // The exit status is ignored on purpose, as the deletion fails when the keys do not exist yet.
    // Without this step, later runs would overwrite values where the first one created them.
    RunChild({options.wine, "reg", "delete", "HKLM\\Software\\Quillmar", "/f"}, wineEnv);
    // The mark is set before runs of the Windows build; regedit's runs pass false and start with
    // the client's keys gone.
    if (component)
        RunChild({options.wine, "reg", "add", "HKLM\\software\\Quillmar\\Tallowin\\components\\10",
                  "/v", "installed", "/t", "REG_DWORD", "/d", "1", "/f"},
                 wineEnv);
}

// Measures one document size from start to finish: generates the file, imports it once to learn
// what it writes, runs the steps and their floors in rounds, prints the rows, and adds the Wine
// cases when Wine works. Failures before the rounds return early with ok still false, which keeps
// this size out of the verdicts.
SizeResult MeasureSize(Options options, size_t target, const Measure& baseline,
                       const Measure& wineBaseline, const Measure& windowsBaseline) {
    SizeResult result;
    if (target >= kLargeSize)
        options.runs = std::min(options.runs, kLargeRuns);
    const std::string tag = std::to_string(target);
    const std::string file = options.work + "/config-" + tag + ".xml";
    const Environment env = ModuleEnvironment(options);

    ChildRun generated;
    {
        // The empty last argument stands in the place of the shape name that MeasureShape passes.
        std::vector<std::string> argv = {options.self, "generate", tag, file, ""};
        generated = RunChild(argv, env);
        if (!generated.ok) {
            std::fprintf(stderr, "generate %s: %s\n", tag.c_str(), generated.out.c_str());
            return result;
        }
    }
    // The generator reports how many elements it wrote, which differs a little from the number
    // asked for. Costs per element are divided by the reported number; 9 is the length of
    // "elements=".
    const size_t at = generated.out.find("elements=");
    const size_t elements = at == std::string::npos
                                ? target
                                : std::strtoul(generated.out.c_str() + at + 9, nullptr, 10);
    result.elements = elements;
    const std::string size = Join(elements);

    // One import first, untimed, for the rows that the insert floor writes.
    const std::string store = options.work + "/store-" + tag + ".db";
    // The store is deleted before each run, so that every import fills a new database. The same
    // step serves for the first, untimed import and for the rounds.
    const Step plainStep{{options.self, "import", store, file, "plain"}, {store}};
    Measure plain = Median(Repeat(1, plainStep.argv, env, plainStep.removeFirst));
    Measure load;
    // Without a working import there are no rows for the insert floor to copy, so just the load
    // floor is measured, to show what reading this file costs.
    if (!plain.ok) {
        load = Median(Repeat(options.runs, {options.self, "floor-load", file}, env, {}));
        // The module refuses files beyond its size limit (result 2): nothing to compare.
        char text[160];
        std::snprintf(
            text, sizeof(text),
            "ImportFromXml of the %ld MiB file: not loaded (%s); the other cases left out",
            FileBytes(file) >> 20,
            plain.note.find("result=2") != std::string::npos ? "result 2" : "failed");
        Row(size, "floor: TinyXML load + visit", Seconds(load), PerItem(load.seconds, elements),
            MiB(load.peakKiB), "", "");
        Row(size, text, "", "", "", "", "");
        return result;
    }
    // Taken now, because the rounds below delete and rewrite this store.
    const StoreCensus census = Census(store);
    result.values = census.values;

    // Each round: the load floor, the plain import and the insert floor, the installer import,
    // then the export of the plain import's store and its floor from the insert floor's file.
    const std::string floorDb = options.work + "/floor-" + tag + ".db";
    const std::string installerStore = options.work + "/store-" + tag + "-installer.db";
    const std::string exported = options.work + "/export-" + tag + ".xml";
    const std::string floorOut = options.work + "/floor-export-" + tag + ".xml";
    // The order inside a round matters: the export reads the store that the plain import has just
    // written, and floor-export reads the database of floor-insert. The results are picked by
    // position below, so both lists have to change together.
    const std::vector<Measure> measured = Interleaved(
        options.runs,
        {{{options.self, "floor-load", file}, {}},
         plainStep,
         FloorInserts(options, census, floorDb),
         {{options.self, "import", installerStore, file, "installer"}, {installerStore}},
         {{options.self, "export", store, exported}, {}},
         {{options.self, "floor-export", floorDb, std::to_string(target), floorOut}, {}}},
        env);
    load = measured[0];
    plain = measured[1];
    const Measure& inserts = measured[2];
    const Measure& installer = measured[3];
    const Measure& exportRun = measured[4];
    const Measure& exportFloor = measured[5];

    // An import has to read the document and write the rows, so its floor is the sum of two
    // separately measured steps.
    const double importFloor = load.seconds + inserts.seconds;
    // Memory of the document itself: the load's peak less that of a process that only starts. At
    // least 1 KiB, so that memRatio cannot divide by zero.
    const long docOwn = std::max(1L, load.peakKiB - baseline.peakKiB);
    auto memRatio = [&](const Measure& m) {
        // With a baseline of 4,000 KiB, a load peak of 24,000 and an import peak of 44,000, the
        // document owns 20,000 and the ratio is 40,000 / 20,000 = 2.
        return static_cast<double>(m.peakKiB - baseline.peakKiB) / static_cast<double>(docOwn);
    };
    char text[128];

    Row(size, "floor: TinyXML load + visit", Seconds(load), PerItem(load.seconds, elements),
        MiB(load.peakKiB), "", "");
    std::snprintf(text, sizeof(text), "floor: SQLite %zu key + %zu value inserts, 1 transaction",
                  census.keys, census.values);
    // Divided by the document's elements and not by the inserted rows, so that the column can be
    // compared from row to row.
    Row(size, text, Seconds(inserts), PerItem(inserts.seconds, elements), MiB(inserts.peakKiB), "",
        "");
    const Measure* imports[2] = {&plain, &installer};
    const char* importNames[2] = {"ImportFromXml", "import_installer_config"};
    for (int i = 0; i < 2; ++i) {
        const Measure& m = *imports[i];
        std::snprintf(text, sizeof(text), "%.2fx", memRatio(m));
        Row(size, importNames[i], Seconds(m), PerItem(m.seconds, elements), MiB(m.peakKiB),
            Ratio(m.seconds, importFloor), m.ok ? text : "-");
        result.importPerElement[i] = m.seconds / static_cast<double>(elements);
        result.importRatio[i] = importFloor > 0 ? m.seconds / importFloor : 0;
        result.memoryRatio[i] = memRatio(m);
        if (!m.ok)
            std::fprintf(stderr, "%s %s failed: %s\n", importNames[i], tag.c_str(), m.note.c_str());
    }
    std::snprintf(text, sizeof(text), "floor: SQLite read + TinyXML build + save (%ld KiB)",
                  FileBytes(floorOut) / 1024);
    Row(size, text, Seconds(exportFloor), PerItem(exportFloor.seconds, elements),
        MiB(exportFloor.peakKiB), "", "");
    std::snprintf(text, sizeof(text), "export-install (%ld KiB)", FileBytes(exported) / 1024);
    Row(size, text, Seconds(exportRun), PerItem(exportRun.seconds, elements),
        MiB(exportRun.peakKiB), Ratio(exportRun.seconds, exportFloor.seconds), "");
    if (!exportRun.ok)
        std::fprintf(stderr, "export %s failed: %s\n", tag.c_str(), exportRun.note.c_str());
    result.exportRatio = exportFloor.seconds > 0 ? exportRun.seconds / exportFloor.seconds : 0;
    // The whole plain import, the reading of the XML included, spread over the stored values. This
    // is the cost that regedit is held against.
    result.ourPerValue = census.values > 0 ? plain.seconds / static_cast<double>(census.values) : 0;

    // The limit applies to the size asked for, not to the count that the generator reported. When
    // Wine does not work, neither branch runs and nothing is printed, as Run has already said so
    // above the table.
    if (!options.wine.empty() && wineBaseline.ok && target > options.wineMax) {
        std::snprintf(text, sizeof(text), "Wine cases: left out above %zu elements (--wine-max)",
                      options.wineMax);
        Row(size, text, "", "", "", "", "");
    } else if (!options.wine.empty() && wineBaseline.ok) {
        const Environment wineEnv = WineEnvironment(options);
        const std::string regFile = options.work + "/values-" + tag + ".reg";
        // Writes the values of the plain import's store as a .reg file, so that regedit gets the
        // same values to write.
        ChildRun dump =
            RunChild({options.tool, "--registry", store, "reg", "export", regFile}, env);
        if (!dump.ok) {
            Row(size, "Wine regedit /S", "skipped: the .reg export failed", "", "", "", "");
        } else {
            std::vector<ChildRun> runs;
            for (int i = 0; i < options.runs; ++i) {
                FreshWineRegistry(options, wineEnv, false);
                runs.push_back(
                    RunChild({options.wine, "regedit", "/S", WinePath(regFile)}, wineEnv));
                if (!runs.back().ok)
                    break;
            }
            // regedit prints no step time, so the wall time counts, from process start to exit.
            Measure regedit = Median(runs, true);
            // Takes off the run with an empty file: 3.0 seconds less a baseline of 0.5, over 5,000
            // values, is 500 microseconds per value.
            const double net = regedit.seconds - wineBaseline.seconds;
            std::snprintf(text, sizeof(text), "Wine regedit /S, %zu values (us/value)",
                          census.values);
            const double perValue = census.values > 0 ? net / census.values : 0;
            char cost[32];
            std::snprintf(cost, sizeof(cost), "%.2f", perValue * 1e6);
            // This row differs from the others: the cost is per value, and the ratio is regedit's
            // cost against the plain import's, so a high number speaks for the import.
            Row(size, text, Seconds(regedit), cost, MiB(regedit.peakKiB),
                Ratio(perValue, result.ourPerValue) + " of ours", "");
            result.regeditPerValue = perValue;
        }
        if (!options.windowsTool.empty()) {
            std::vector<ChildRun> runs;
            for (int i = 0; i < options.runs; ++i) {
                FreshWineRegistry(options, wineEnv, true);
                runs.push_back(RunChild(
                    {options.wine, options.windowsTool, "import", WinePath(file)}, wineEnv));
                if (!runs.back().ok)
                    break;
            }
            Measure windows = Median(runs, true);
            const double net = windows.seconds - windowsBaseline.seconds;
            // The net time is held against the same floor as the Linux imports, which was measured
            // without Wine.
            Row(size, "Windows build under Wine: kvconfig.exe import", Seconds(windows),
                windows.ok ? PerItem(net, elements) : "-", MiB(windows.peakKiB),
                windows.ok ? Ratio(net, importFloor) : "-", "");
        }
    }
    // The Wine cases have no say here, so a size still gets its verdict when they fail or are left
    // out.
    result.ok = plain.ok && installer.ok && exportRun.ok;
    return result;
}

// One shape of `count` elements imported against its own floor: the file's load and as many key
// and value rows as the import wrote.
struct ShapeResult {
    Shape shape;
    double ratio = 0;
    bool ok = false;
};

// A shorter MeasureSize for documents of one kind of entry: no installer import, export or Wine,
// and costs per entry and not per element. Its files carry the shape's name, so they do not
// collide with those of the sizes.
ShapeResult MeasureShape(const Options& options, Shape shape, size_t count) {
    ShapeResult result{shape};
    const std::string tag = std::string(ShapeName(shape)) + "-" + std::to_string(count);
    const std::string file = options.work + "/shape-" + tag + ".xml";
    const Environment env = ModuleEnvironment(options);
    const ChildRun generated =
        RunChild({options.self, "generate", std::to_string(count), file, ShapeName(shape)}, env);
    if (!generated.ok) {
        std::fprintf(stderr, "generate %s: %s\n", tag.c_str(), generated.out.c_str());
        return result;
    }
    // One import first, untimed, for the rows that the insert floor writes; then rounds of the
    // load floor, the import and the insert floor.
    const std::string store = options.work + "/shape-store-" + tag + ".db";
    // The import runs once for the census and then again in the rounds, each time into a new
    // store.
    const Step importStep{{options.self, "import", store, file, "plain"}, {store}};
    const Measure first = Median(Repeat(1, importStep.argv, env, importStep.removeFirst));
    if (!first.ok) {
        Row(std::to_string(count), ShapeLabel(shape), "failed", "", "", "", "");
        return result;
    }
    const StoreCensus census = Census(store);
    const std::vector<Measure> measured =
        Interleaved(options.runs,
                    {{{options.self, "floor-load", file}, {}},
                     importStep,
                     FloorInserts(options, census, options.work + "/shape-floor-" + tag + ".db")},
                    env);
    const Measure& load = measured[0];
    const Measure& import = measured[1];
    const Measure& inserts = measured[2];
    // A failed insert floor is let through: the import's row is still printed, the floor's row
    // says "failed", and ok becomes false through inserts.ok.
    if (!load.ok || !import.ok) {
        Row(std::to_string(count), ShapeLabel(shape), "failed", "", "", "", "");
        return result;
    }
    const double floor = load.seconds + inserts.seconds;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "%s: floor (TinyXML load + visit, SQLite %zu key + %zu value inserts)",
                  ShapeLabel(shape), census.keys, census.values);
    Measure floorSum;
    floorSum.ok = inserts.ok;
    floorSum.seconds = floor;
    // The two halves of the floor are separate processes, so the larger peak is shown and not
    // their sum.
    Row(std::to_string(count), text, Seconds(floorSum), PerItem(floor, count),
        MiB(std::max(load.peakKiB, inserts.peakKiB)), "", "");
    std::snprintf(text, sizeof(text), "%s: ImportFromXml", ShapeLabel(shape));
    Row(std::to_string(count), text, Seconds(import), PerItem(import.seconds, count),
        MiB(import.peakKiB), Ratio(import.seconds, floor), "");
    result.ratio = floor > 0 ? import.seconds / floor : 0;
    result.ok = inserts.ok;
    return result;
}

// Calls in a Wine trace: lines that start with `prefix` after the thread number ("0024:"), the
// lines of a call's return ("NtOpenKeyEx <- 0x80") left out.
size_t TraceCalls(const std::string& out, const std::string& prefix) {
    size_t count = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The first colon ends the thread number. With the prefix "trace:reg:Nt", the line
        // "0024:trace:reg:NtOpenKeyEx (...)" counts, while "0024:trace:reg:NtOpenKeyEx <- 0x80" is
        // a return and does not.
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.compare(colon + 1, prefix.size(), prefix) == 0 &&
            line.find(" <- ", colon) == std::string::npos)
            ++count;
    }
    return count;
}

// What a traced run of the Windows build called: registry calls (ntdll's Nt*Key), BCrypt
// algorithm providers opened, DPAPI calls.
struct TracedCalls {
    // The counts are filled in even when the run failed, so ok has to be checked before they are
    // used.
    bool ok = false;
    int status = -1;
    size_t registry = 0;
    size_t providers = 0;
    size_t dpapi = 0;
};

// Runs one import of the Windows build with tracing on and counts calls in its output. It is kept
// apart from the timed runs, because writing the trace slows the program down.
TracedCalls TraceImport(const Options& options, const Environment& wineEnv,
                        const std::string& file) {
    FreshWineRegistry(options, wineEnv, true);
    Environment traced = wineEnv;
    // First turns everything off and then three channels on. Wine writes the trace to stderr,
    // which RunChild captures along with stdout.
    traced["WINEDEBUG"] = "-all,trace+reg,trace+bcrypt,trace+crypt";
    const ChildRun run =
        RunChild({options.wine, options.windowsTool, "import", WinePath(file)}, traced);
    TracedCalls calls;
    calls.ok = run.ok;
    calls.status = run.status;
    calls.registry = TraceCalls(run.out, "trace:reg:Nt");
    calls.providers = TraceCalls(run.out, "trace:bcrypt:BCryptOpenAlgorithmProvider");
    calls.dpapi = TraceCalls(run.out, "trace:crypt:CryptProtectData called") +
                  TraceCalls(run.out, "trace:crypt:CryptUnprotectData called");
    return calls;
}

// The same strings written by Wine's regedit and by the Windows build, per value: the slope
// between a tenth of the values and all of them, so that what each run does once (the process's
// start, a protected file's password key) falls out of the figure and is shown on its own.
struct WineStrings {
    bool ok = false;
    double regeditPerValue = 0;
    double windowsPerValue = 0;
    double windowsOnce = 0;  // the Windows build's run of all values less its values' share
};

// Compares regedit and the Windows build on strings of one kind, at two sizes, so that start-up
// cost can be told from cost per value. If a file cannot be prepared, one row gives the reason and
// the result stays not ok.
WineStrings MeasureWineStrings(const Options& options, Shape shape, size_t count) {
    WineStrings result;
    const size_t fewer = std::max<size_t>(1, count / 10);
    const Environment env = ModuleEnvironment(options);
    const Environment wineEnv = WineEnvironment(options);
    // For each size: the configuration file, and regedit's .reg file of the same values (the
    // Linux import's).
    struct Files {
        std::string xml;
        std::string reg;
    };
    std::vector<Files> files;
    for (const size_t n : {fewer, count}) {
        const std::string tag = std::string(ShapeName(shape)) + "-" + std::to_string(n);
        const Files made{options.work + "/wine-" + tag + ".xml",
                         options.work + "/wine-" + tag + ".reg"};
        const std::string store = options.work + "/wine-store-" + tag + ".db";
        Remove(store);
        // Each step reads what the one before it wrote: generate makes the XML, import fills the
        // store from it, and the tool dumps that store as the .reg file. The first failure
        // therefore ends the case.
        const std::vector<std::vector<std::string>> steps = {
            {options.self, "generate", std::to_string(n), made.xml, ShapeName(shape)},
            {options.self, "import", store, made.xml, "plain"},
            {options.tool, "--registry", store, "reg", "export", made.reg}};
        for (const std::vector<std::string>& step : steps) {
            const ChildRun run = RunChild(step, env);
            if (!run.ok) {
                Row(std::to_string(count), std::string("Wine cases, ") + ShapeLabel(shape),
                    "left out: " + step[1] + " " + step.back() + " failed (" +
                        OneLine(Median({run}).note) + ")",
                    "", "", "", "");
                return result;
            }
        }
        files.push_back(made);
    }
    // regedit and the Windows build take turns, on the smaller file and then the larger one.
    std::vector<ChildRun> regedit[2];
    // In both arrays, index 0 holds the runs on the smaller file and index 1 those on the larger,
    // the same order as in files.
    std::vector<ChildRun> windows[2];
    for (int i = 0; i < options.runs; ++i) {
        for (size_t f = 0; f < 2; ++f) {
            FreshWineRegistry(options, wineEnv, false);
            regedit[f].push_back(
                RunChild({options.wine, "regedit", "/S", WinePath(files[f].reg)}, wineEnv));
            // The client's keys are removed before regedit and again before the Windows build, so
            // that neither finds the values of the other already there.
            FreshWineRegistry(options, wineEnv, true);
            windows[f].push_back(RunChild(
                {options.wine, options.windowsTool, "import", WinePath(files[f].xml)}, wineEnv));
        }
    }
    const Measure regeditRun[2] = {Median(regedit[0], true), Median(regedit[1], true)};
    const Measure windowsRun[2] = {Median(windows[0], true), Median(windows[1], true)};
    // A run that failed is named with its exit status and output in place of its time.
    auto Time = [](const Measure& m) { return m.ok ? Seconds(m) : "failed: " + OneLine(m.note); };
    // One more run with Wine's trace: the registry calls and the algorithm providers opened,
    // less those of the import of an empty section (the process's start).
    const TracedCalls calls = TraceImport(options, wineEnv, files[1].xml);
    // Relies on empty.xml, which Run writes before it measures the Windows baseline; Run calls
    // this method after that baseline has succeeded.
    const TracedCalls empty = TraceImport(options, wineEnv, options.work + "/empty.xml");
    char counts[200];
    // The registry calls are given per value, less those of the empty import. The provider opens
    // and DPAPI calls are totals of the traced run.
    if (calls.ok && empty.ok)
        std::snprintf(
            counts, sizeof(counts),
            "%.2f registry calls per value, %zu BCrypt provider opens, %zu DPAPI calls",
            (static_cast<double>(calls.registry) - static_cast<double>(empty.registry)) / count,
            calls.providers, calls.dpapi);
    else
        std::snprintf(counts, sizeof(counts), "the traced runs failed with exit status %d / %d",
                      calls.status, empty.status);

    const double added = static_cast<double>(count - fewer);
    // The slope between the two sizes: with 500 values in 0.5 seconds and 5,000 in 2.75 seconds,
    // 2.25 seconds over 4,500 values make 0.5 milliseconds each.
    result.regeditPerValue = (regeditRun[1].seconds - regeditRun[0].seconds) / added;
    result.windowsPerValue = (windowsRun[1].seconds - windowsRun[0].seconds) / added;
    // What is left after the values' share, in the same example 2.75 - 5,000 * 0.0005 = 0.25
    // seconds, is spent once per run.
    result.windowsOnce = windowsRun[1].seconds - result.windowsPerValue * count;
    result.ok = regeditRun[0].ok && regeditRun[1].ok && windowsRun[0].ok && windowsRun[1].ok;
    char text[400];
    std::snprintf(text, sizeof(text),
                  "%s: Wine regedit /S (us/value: the slope from %zu values, %s)",
                  ShapeLabel(shape), fewer, Time(regeditRun[0]).c_str());
    // Multiplying by count and letting PerItem divide again just formats the slope in
    // microseconds. The time in this row is the median for the larger file; the one for the
    // smaller file stands in the text.
    Row(std::to_string(count), text, Time(regeditRun[1]),
        regeditRun[1].ok ? PerItem(result.regeditPerValue * count, count) : "-",
        MiB(regeditRun[1].peakKiB), "", "");
    std::snprintf(text, sizeof(text),
                  "%s: Windows build, kvconfig.exe import (us/value: the slope from %zu values,"
                  " %s; once per run %.0f ms; %s)",
                  ShapeLabel(shape), fewer, Time(windowsRun[0]).c_str(), result.windowsOnce * 1e3,
                  counts);
    Row(std::to_string(count), text, Time(windowsRun[1]),
        windowsRun[1].ok ? PerItem(result.windowsPerValue * count, count) : "-",
        MiB(windowsRun[1].peakKiB),
        result.ok ? Ratio(result.windowsPerValue, result.regeditPerValue) + " of regedit" : "-",
        "");
    return result;
}

// Prints the results against their goals, skipping cases that failed. The goals are text in the
// output; nothing is decided by them, and the exit status does not depend on them.
void Verdicts(const std::vector<SizeResult>& results, const std::vector<ShapeResult>& shapes,
              const std::vector<WineStrings>& strings) {
    std::printf("\nGoals\n");
    // Index 0 is the plain and index 1 the protected strings, the order of kStringShapes in which
    // Run fills the vector.
    if (strings.size() == 2 && strings[0].ok && strings[1].ok)
        std::printf(
            "- Windows build under Wine, per value: %.2fx of regedit /S on plain strings (goal at"
            " most 1x); protected strings %.2fx of plain ones (goal at most 3x), and once per"
            " run %.0f ms more than plain ones (the password's key)\n",
            strings[0].windowsPerValue / strings[0].regeditPerValue,
            strings[1].windowsPerValue / strings[0].windowsPerValue,
            (strings[1].windowsOnce - strings[0].windowsOnce) * 1e3);
    else if (!strings.empty())
        std::printf(
            "- Windows build under Wine: no verdict, a strings case failed (see its row)\n");
    for (const ShapeResult& r : shapes)
        if (r.ok)
            std::printf("- %s: import %.2fx of its floor (goal 1.5x)\n", ShapeLabel(r.shape),
                        r.ratio);
    for (const SizeResult& r : results) {
        if (!r.ok)
            continue;
        std::printf(
            "- %zu elements: import %.2fx / installer %.2fx of the floor (goals 1.5x / 2.0x);"
            " export-install %.2fx (goal 1.5x); memory %.2fx / %.2fx of the document's"
            " own (goal 3x)",
            r.elements, r.importRatio[0], r.importRatio[1], r.exportRatio, r.memoryRatio[0],
            r.memoryRatio[1]);
        // Greater than zero means that regedit was measured for this size and took longer than its
        // run with the empty file.
        if (r.regeditPerValue > 0)
            std::printf("; regedit %.1fx our cost per value (goal 5x)",
                        r.regeditPerValue / r.ourPerValue);
        std::printf("\n");
    }
    // Flat per-element cost: every size from 10,000 up within 25% of the 10,000 figure.
    const SizeResult* reference = nullptr;
    // Picks the first good result with at least 10,000 counted elements, in the order of the
    // --sizes list, which need not be ascending.
    for (const SizeResult& r : results)
        if (r.ok && r.elements >= 10000 && reference == nullptr)
            reference = &r;
    if (reference == nullptr)
        return;
    for (int mode = 0; mode < 2; ++mode) {
        // Starting at 1 hides sizes that are cheaper than the reference. The figure printed is the
        // highest ratio among the sizes from the reference up: 46 microseconds against 40 gives
        // 1.15x.
        double worst = 1;
        for (const SizeResult& r : results)
            if (r.ok && r.elements >= reference->elements)
                worst =
                    std::max(worst, r.importPerElement[mode] / reference->importPerElement[mode]);
        std::printf("- %s cost per element, largest size against %zu: %.2fx (goal 1.25x)\n",
                    mode == 0 ? "import" : "installer import", reference->elements, worst);
    }
}

// Splits at commas. A comma at the end adds nothing, but an empty part between two commas and a
// part that is not a number each add a size of 0.
std::vector<size_t> ParseSizes(const std::string& text) {
    std::vector<size_t> sizes;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        sizes.push_back(std::strtoul(text.substr(start, comma - start).c_str(), nullptr, 10));
        start = comma + 1;
    }
    return sizes;
}

// Carries out the run command: reads the options, measures the baselines, prints the header, then
// measures sizes, shapes and strings and prints the verdicts. An unknown option ends it with
// status 64 before anything is started. Cases that fail later show in the table or on stderr, and
// the status is still 0.
int Run(const std::vector<std::string>& args, const std::string& self) {
    Options options;
    options.self = self;
    bool million = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves on to the option's value; a missing one reads as an empty string, which the
        // numeric options take as 0. The number of runs is raised to at least 1, and 0 turns the
        // shape and string cases off.
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : ""; };
        if (a == "--sizes")
            options.sizes = ParseSizes(next());
        else if (a == "--million")
            million = true;
        else if (a == "--runs")
            options.runs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--work")
            options.work = next();
        else if (a == "--tool")
            options.tool = next();
        else if (a == "--wine")
            options.wine = next();
        else if (a == "--windows-tool")
            options.windowsTool = next();
        else if (a == "--wine-path")
            options.winePath = next();
        else if (a == "--wine-values")
            options.wineValues = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--shapes")
            options.shapeSize = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--wine-max")
            options.wineMax = std::strtoul(next().c_str(), nullptr, 10);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 64;
        }
    }
    // Adds the large size at the end of the list unless --sizes already names it, so that it is
    // not measured twice.
    if (million &&
        std::find(options.sizes.begin(), options.sizes.end(), 1000000) == options.sizes.end())
        options.sizes.push_back(1000000);
    // Has to come before the environments are made, as they copy this path, and WinePath needs it
    // to start with a slash. mkdir makes the last folder alone, and a folder that already exists
    // is fine.
    options.work = Absolute(options.work);
    mkdir(options.work.c_str(), 0700);
    const Environment env = ModuleEnvironment(options);

    // A process that starts and ends at once. Its peak memory is taken off in the memory ratios.
    const Measure baseline = Median(Repeat(options.runs, {options.self, "noop"}, env, {}));
    Measure wineBaseline;
    Measure windowsBaseline;
    if (!options.wine.empty()) {
        const Environment wineEnv = WineEnvironment(options);
        const std::string empty = options.work + "/empty.reg";
        if (std::FILE* f = std::fopen(empty.c_str(), "wb")) {
            std::fputs("Windows Registry Editor Version 5.00\r\n\r\n", f);
            std::fclose(f);
        }
        // The first run makes the prefix; a persistent server keeps later starts short.
        RunChild({options.wine, "regedit", "/S", WinePath(empty)}, wineEnv);
        RunChild({WineServer(options), "-p"}, wineEnv);
        // Measured with the prefix made and the server running, the same conditions as in the
        // cases from which this time is subtracted.
        wineBaseline = Median(
            Repeat(options.runs, {options.wine, "regedit", "/S", WinePath(empty)}, wineEnv, {}),
            true);
        if (!options.windowsTool.empty()) {
            // The tool starts, loads the module and imports a section with nothing in it (the
            // Windows side of regedit's empty file).
            const std::string emptyConfig = options.work + "/empty.xml";
            if (std::FILE* f = std::fopen(emptyConfig.c_str(), "wb")) {
                std::fputs(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration>\n"
                    "<endpoint_control>\n</endpoint_control>\n</tallowin_configuration>\n",
                    f);
                std::fclose(f);
            }
            FreshWineRegistry(options, wineEnv, true);
            windowsBaseline =
                Median(Repeat(options.runs,
                              {options.wine, options.windowsTool, "import", WinePath(emptyConfig)},
                              wineEnv, {}),
                       true);
        }
    }

    std::printf(
        "Median of %d runs (at most 3 for 1,000,000 elements); per element in microseconds;"
        " peak = ru_maxrss of the child"
        " (a process that only starts: %s MiB); memory ratio = peak above that start,"
        " against the TinyXML document's own.\n",
        options.runs, MiB(baseline.peakKiB).c_str());
    if (wineBaseline.ok)
        std::printf("Wine: regedit /S of an empty file takes %s; it is taken off per value.\n",
                    Seconds(wineBaseline).c_str());
    if (windowsBaseline.ok)
        std::printf(
            "Windows build: kvconfig.exe importing an empty section takes %s; it is taken off"
            " per element.\n",
            Seconds(windowsBaseline).c_str());
    if (options.wine.empty())
        std::printf("Wine: not installed, regedit and the Windows build are left out.\n");
    else if (!wineBaseline.ok)
        std::printf(
            "Wine: regedit /S of an empty file does not run (%s): the Wine cases are left"
            " out.\n",
            OneLine(wineBaseline.note).c_str());
    else if (options.windowsTool.empty())
        std::printf("Windows build: no kvconfig.exe given, left out.\n");
    else if (!windowsBaseline.ok)
        std::printf(
            "Windows build: kvconfig.exe import of an empty section does not run (%s):"
            " the Windows build's cases are left out.\n",
            OneLine(windowsBaseline.note).c_str());
    // The string cases need both baselines, so this line also appears when there is no Wine or no
    // Windows build.
    if (options.wineValues > 0 && !(wineBaseline.ok && windowsBaseline.ok))
        std::printf("Strings under Wine (--wine-values %zu): left out, see above.\n",
                    options.wineValues);
    std::printf(
        "\n| elements | case | median | per element (us) | peak MiB | vs floor | memory"
        " vs document |\n|---|---|---|---|---|---|---|\n");
    std::vector<SizeResult> results;
    for (size_t size : options.sizes)
        results.push_back(MeasureSize(options, size, baseline, wineBaseline, windowsBaseline));
    std::vector<ShapeResult> shapes;
    if (options.shapeSize > 0)
        for (Shape shape : kShapes)
            shapes.push_back(MeasureShape(options, shape, options.shapeSize));
    std::vector<WineStrings> strings;
    // Both shapes are pushed even if one fails, so the vector has either no entry or two, which
    // Verdicts relies on.
    if (!options.wine.empty() && wineBaseline.ok && windowsBaseline.ok && options.wineValues > 0)
        for (Shape shape : kStringShapes)
            strings.push_back(MeasureWineStrings(options, shape, options.wineValues));
    Verdicts(results, shapes, strings);
    // The server was started with -p and would stay after the benchmark has ended; -k stops the
    // one that belongs to this prefix.
    if (!options.wine.empty())
        RunChild({WineServer(options), "-k"}, WineEnvironment(options));
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kvbench run [--sizes 1000,10000,100000] [--million] [--runs N]"
                 " [--work DIR] [--tool PATH] [--wine PATH] [--windows-tool PATH] [--wine-path P]"
                 " [--wine-max N] [--shapes N] [--wine-values N]\n");
    return 64;
}

}  // namespace
}  // namespace kvbench

// Picks the command by its name and number of arguments. The same program is both the benchmark,
// with "run", and the child that performs one measured step, so the forms accepted here must match
// the argument lists built above. Anything else prints the usage.
int main(int argc, char** argv) {
    using namespace kvbench;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    // Returns a reference, so a missing argument needs a string that outlives the call, hence the
    // static one. number reads a missing or non-numeric argument as 0.
    auto arg = [&](size_t i) -> const std::string& {
        static const std::string none;
        return i < args.size() ? args[i] : none;
    };
    auto number = [&](size_t i) {
        return static_cast<size_t>(std::strtoull(arg(i).c_str(), nullptr, 10));
    };
    if (command == "run") {
        char self[4096];
        // The link names the running program wherever it was started from, so the children run the
        // same binary. readlink adds no closing zero, which is why the string is built with the
        // length n.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        const std::string path =
            n > 0 ? std::string(self, static_cast<size_t>(n)) : Absolute(argv[0]);
        return Run(std::vector<std::string>(args.begin() + 1, args.end()), path);
    }
    if (command == "generate" && (args.size() == 3 || args.size() == 4))
        return GenerateStep(number(1), arg(2), arg(3));
    if (command == "floor-load" && args.size() == 2)
        return FloorLoadStep(arg(1));
    if (command == "floor-insert" && args.size() == 6)
        return FloorInsertStep(arg(1), number(2), number(3), number(4), number(5));
    if (command == "floor-export" && args.size() == 4)
        return FloorExportStep(arg(1), number(2), arg(3));
    if (command == "import" && args.size() == 4)
        return ImportStep(arg(1), arg(2), arg(3));
    if (command == "export" && args.size() == 3)
        return ExportStep(arg(1), arg(2));
    // Nothing but the start and end of a process, for the baseline in Run.
    if (command == "noop")
        return 0;
    return Usage();
}
