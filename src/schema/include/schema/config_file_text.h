// A configuration file as the import hands it to the XML parser, and the parse itself. Every
// reader of configuration files (the import, and the tool's file check) loads a file this one
// way, so that they agree on which files load, and on the rows and columns within them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TiXmlDocument;

namespace kv {

// Configuration files are a few kilobytes. Files larger than the setting KVCONFIG_MAX_FILE_MB
// (whole MiB) are not loaded. Unset, empty, zero or not a number, it is the default, which
// admits a file of a million elements (about 92 MiB; the parsed document takes some eight times
// the file's size in memory). Larger values count as the cap: the parser's position bookkeeping
// (a signed 32-bit column count, four per tab) must stay far from overflowing.
constexpr size_t kDefaultMaxConfigFileMiB = 128;
constexpr size_t kMaxConfigFileMiBCap = 511;
static_assert(4 * (uint64_t{kMaxConfigFileMiBCap} << 20) < (uint64_t{1} << 31),
              "a line of tabs as long as the largest file keeps the column count in range");
// The limit in bytes as the setting stands now.
size_t MaxConfigFileBytes();

// Every element's tags are searched for in its whole element path; a bound on the path keeps
// that work per element constant. Real files stay far below it.
constexpr size_t kMaxElementPathChars = 4096;

enum class ConfigLoad {
    kLoaded,
    kUnreadable,         // cannot be opened or read, or larger than MaxConfigFileBytes()
    kTooDeep,            // nested deeper than kMaxElementDepth (nesting_limit.h)
    kTooManyAttributes,  // a start tag with more than kMaxElementAttributes attributes
    kNotWellFormed,      // the parser refused it: doc holds its error, row and column
    kPathsTooLong,       // an element path longer than kMaxElementPathChars
};

// Why a file was not read: the step, and the system's error number (0 when it was refused for
// its size).
struct ConfigReadError {
    const char* step = "";
    int error = 0;
};

// Whether the loaded nodes carry their row and column (Row(), Column()). Counting them is a
// good part of the parse; a failed parse gives its row and column either way.
enum class NodePlaces { kCounted, kOnlyForErrors };

// Shown the file's text once it is read and measured, right before the parse (the load's
// longest step): work that needs only the text can start there and overlap the parse.
using ConfigTextSeen = std::function<void(std::string_view text)>;

// Reads, measures and parses the file at path (a narrow path in the system's code page) into
// doc, with the parser's default encoding detection. The text read is wiped after parsing.
// readError, when given, receives the cause of kUnreadable.
ConfigLoad LoadConfigText(const std::string& path, TiXmlDocument& doc,
                          ConfigReadError* readError = nullptr,
                          NodePlaces places = NodePlaces::kCounted,
                          const ConfigTextSeen& textSeen = nullptr);

// The step and the reason of a load that did not give kLoaded, for its log line: the system's
// reason, the limit passed, or the parser's error with its row and column.
struct ConfigLoadFailure {
    std::string step;
    std::string reason;
};
ConfigLoadFailure DescribeConfigLoad(ConfigLoad load, const TiXmlDocument& doc,
                                     const ConfigReadError& readError);

// The root attribute generatedby: four characters, then the generator's version
// major.minor.build.revision. True for version 6.2.2 and later (the revision is not looked at),
// whose files set the newer-file flag of gateway and installer imports.
bool IsNewerGenerator(const char* generatedBy);

}  // namespace kv
