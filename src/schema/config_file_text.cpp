#include "schema/config_file_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <tinyxml.h>

#include "platform/environment.h"
#include "platform/secure.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "schema/decimal_text.h"
#include "schema/nesting_limit.h"

namespace kv {

namespace {

// Zeros after the text: the parser may step a few bytes past its terminator when a multi-byte
// character is cut off by the end of the file.
constexpr size_t kTerminatorBytes = 8;

// Files from generator 6.2.2 on are newer files (the import leaves the on-net lists alone).
constexpr uint32_t kNewerMajor = 6;
constexpr uint32_t kNewerMinor = 2;
constexpr uint32_t kNewerBuild = 2;

using File = platform::UniqueFile;

// The file as the XML library's file loader hands it to its parser: the bytes up to the first
// NUL, with CR LF and a lone CR each turned into LF. False when it cannot be read or is too big.
// The text may hold secrets: it is read into room reserved up front (no copies are left behind
// by growing it) and the caller wipes it.
bool ReadConfigText(const std::string& path, std::string& text, ConfigReadError& error) {
    const size_t limit = MaxConfigFileBytes();
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = ConfigReadError{"open", errno};
        return false;
    }
    if (std::fseek(file.Get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.Get());
        if (size > 0 && static_cast<unsigned long>(size) <= limit)
            text.reserve(static_cast<size_t>(size) + kTerminatorBytes + 1);
    }
    std::rewind(file.Get());
    char chunk[64 * 1024];
    bool fits = true;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file.Get());
        text.append(chunk, got);
        if (text.size() > limit) {
            fits = false;
            break;
        }
        if (got < sizeof(chunk))
            break;
    }
    SecureWipe(chunk, sizeof(chunk));
    if (!fits) {
        error = ConfigReadError{"size", 0};
        return false;
    }
    if (std::ferror(file.Get())) {
        error = ConfigReadError{"read", errno};
        return false;
    }
    // What is cut off is wiped first: the string keeps the bytes beyond its new end.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        SecureWipe(&text[nul], text.size() - nul);
        text.resize(nul);
    }
    // Line ends are rewritten in place from the first CR on (a file written on Linux has none).
    const size_t firstReturn = text.find('\r');
    if (firstReturn == std::string::npos)
        return true;
    size_t out = firstReturn;
    for (size_t in = firstReturn; in < text.size(); ++in) {
        if (text[in] == '\r') {
            text[out++] = '\n';
            if (in + 1 < text.size() && text[in + 1] == '\n')
                ++in;
        } else {
            text[out++] = text[in];
        }
    }
    if (out < text.size())
        SecureWipe(&text[out], text.size() - out);
    text.resize(out);
    return true;
}

// The length of an element name in the element path: its UTF-16 units, as the walk decodes it
// from UTF-8 (0 when it does not decode).
size_t PathNameLength(const char* name) {
    const size_t bytes = std::strlen(name);
    size_t ascii = 0;
    while (ascii < bytes && static_cast<unsigned char>(name[ascii]) < 0x80)
        ++ascii;
    if (ascii == bytes)
        return bytes;  // one unit per byte
    const int needed = MultiByteToWideChar(CP_UTF8, 0, name, static_cast<int>(bytes), nullptr, 0);
    return needed > 0 ? static_cast<size_t>(needed) : 0;
}

// Whether the element path of every element below node stays within kMaxElementPathChars. The
// tree is at most kMaxElementDepth deep.
bool PathsWithinBound(const TiXmlNode& node, size_t pathLength) {
    for (const TiXmlElement* child = node.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const size_t length = pathLength + 1 + PathNameLength(child->Value());
        if (length > kMaxElementPathChars || !PathsWithinBound(*child, length))
            return false;
    }
    return true;
}

}  // namespace

size_t MaxConfigFileBytes() {
    std::string text;
    size_t mib = 0;
    if (platform::ReadEnvironmentUtf8("KVCONFIG_MAX_FILE_MB", text)) {
        for (char c : text) {
            if (c < '0' || c > '9') {
                mib = 0;
                break;
            }
            mib = std::min(mib * 10 + static_cast<size_t>(c - '0'), kMaxConfigFileMiBCap);
        }
    }
    return (mib == 0 ? kDefaultMaxConfigFileMiB : mib) << 20;
}

ConfigLoad LoadConfigText(const std::string& path, TiXmlDocument& doc, ConfigReadError* readError,
                          NodePlaces places, const ConfigTextSeen& textSeen) {
    SecureAString file;
    std::string& text = file.str();
    ConfigReadError error{"open", ENOENT};
    if (path.empty() || !ReadConfigText(path, text, error)) {
        if (readError != nullptr)
            *readError = error;
        return ConfigLoad::kUnreadable;
    }
    const ElementShape shape = MeasureElementShape(text, kMaxElementDepth);
    if (shape.depth > kMaxElementDepth)
        return ConfigLoad::kTooDeep;
    if (shape.mostAttributes > kMaxElementAttributes)
        return ConfigLoad::kTooManyAttributes;
    if (textSeen)
        textSeen(text);
    text.append(kTerminatorBytes, '\0');
    // The parser counts rows and columns only with a tab size above 0.
    const int tabSize = doc.TabSize();
    if (places == NodePlaces::kOnlyForErrors)
        doc.SetTabSize(0);
    doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error() && places == NodePlaces::kOnlyForErrors) {
        // Parsed again, counting, for the row and column of the failure.
        doc.Clear();
        doc.SetTabSize(tabSize);
        doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    }
    doc.SetTabSize(tabSize);
    file.Wipe();
    if (doc.Error())
        return ConfigLoad::kNotWellFormed;
    // A path has a backslash and at most as many units as bytes per level: when even the deepest
    // chain of the longest names stays within the bound, no element needs to be looked at.
    const bool pathsFit = shape.depth * (shape.longestName + 1) <= kMaxElementPathChars;
    if (!pathsFit && !PathsWithinBound(doc, 0))
        return ConfigLoad::kPathsTooLong;
    return ConfigLoad::kLoaded;
}

ConfigLoadFailure DescribeConfigLoad(ConfigLoad load, const TiXmlDocument& doc,
                                     const ConfigReadError& readError) {
    switch (load) {
        case ConfigLoad::kLoaded:
            break;
        case ConfigLoad::kUnreadable:
            if (readError.error == 0)
                return {readError.step, "larger than " +
                                            std::to_string(MaxConfigFileBytes() >> 20) +
                                            " MiB (KVCONFIG_MAX_FILE_MB)"};
            return {readError.step, std::generic_category().message(readError.error)};
        case ConfigLoad::kTooDeep:
            return {"nesting",
                    "elements nested deeper than " + std::to_string(kMaxElementDepth) + " levels"};
        case ConfigLoad::kTooManyAttributes:
            return {"attributes", "an element with more than " +
                                      std::to_string(kMaxElementAttributes) + " attributes"};
        case ConfigLoad::kPathsTooLong:
            return {"element paths", "element paths longer than " +
                                         std::to_string(kMaxElementPathChars) + " characters"};
        case ConfigLoad::kNotWellFormed:
            return {"parse", std::string(doc.ErrorDesc()) + " at row " +
                                 std::to_string(doc.ErrorRow()) + ", column " +
                                 std::to_string(doc.ErrorCol())};
    }
    return {"load", "loaded"};
}

// generatedby: four characters, then major.minor.build.revision. True for 6.2.2 and later.
bool IsNewerGenerator(const char* generatedBy) {
    if (std::strlen(generatedBy) < 4)
        return false;
    char version[260] = {};
    std::strncpy(version, generatedBy + 4, sizeof(version) - 1);
    const char* p = version;
    int32_t numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        if (!ReadDecimal(p, numbers[i]))
            return false;
    }
    const uint32_t major = static_cast<uint32_t>(numbers[0]);
    const uint32_t minor = static_cast<uint32_t>(numbers[1]);
    const uint32_t build = static_cast<uint32_t>(numbers[2]);
    if (major != kNewerMajor)
        return major > kNewerMajor;
    if (minor != kNewerMinor)
        return minor > kNewerMinor;
    return build >= kNewerBuild;
}

}  // namespace kv
