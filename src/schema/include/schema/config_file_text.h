// A configuration file as the import hands it to the XML parser, and the parse itself. Every
// reader of configuration files (the import, and the tool's file check) loads a file this one
// way, so that they agree on which files load, and on the rows and columns within them.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace kv {

// Configuration files are a few kilobytes. Larger files are not loaded: the parser's position
// bookkeeping (a signed column count, four per tab) must stay far from overflowing.
constexpr size_t kMaxConfigFileBytes = 64u << 20;

// Every element's tags are searched for in its whole element path; a bound on the path keeps
// that work per element constant. Real files stay far below it.
constexpr size_t kMaxElementPathChars = 4096;

enum class ConfigLoad {
    kLoaded,
    kUnreadable,         // cannot be opened or read, or larger than kMaxConfigFileBytes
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

// Reads, measures and parses the file at path (a narrow path in the system's code page) into
// doc, with the parser's default encoding detection. The text read is wiped after parsing.
// readError, when given, receives the cause of kUnreadable.
ConfigLoad LoadConfigText(const std::string& path, TiXmlDocument& doc,
                          ConfigReadError* readError = nullptr);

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
