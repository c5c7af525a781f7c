/*
 * Turns a failed load, import or export of a configuration file into a FileCause, a sentence with
 * a line and column where they are known. The causes are found after the event by looking at the
 * file again: its status, a trial open, or a second parse with the library's loader.
 * ImportFailureCause and ExportFailureCause both hand a file that does not load to
 * LoadFailureCause, and CauseLine puts the result into one printable line. Since the file is
 * examined anew, the answer describes its state now, not at the moment of the failed call.
 */
#include "load_cause.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
// Defined after io.h is read, so that the calls below can use the POSIX names; _access takes 2 as
// the mode that asks for write permission.
#define access _access
#define W_OK 2
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "schema/nesting_limit.h"
#include "file_stamp.h"

namespace kvtool {

namespace {

std::string Tag(const TiXmlElement& element) {
    return std::string("<") + element.Value() + ">";
}

// Follows the last element child from level to level, stepping back over trailing text and
// comments. For a document broken off after <a><b/><c><d> it goes a, c, d and returns d; it
// returns null when the document holds no element.
const TiXmlElement* LastElementBegun(const TiXmlNode& doc) {
    const TiXmlElement* last = nullptr;
    const TiXmlNode* node = &doc;
    for (;;) {
        const TiXmlNode* child = node->LastChild();
        while (child != nullptr && child->ToElement() == nullptr)
            child = child->PreviousSibling();
        if (child == nullptr)
            return last;
        last = child->ToElement();
        node = child;
    }
}

// Accepts both slash kinds. "/etc/kv/a.xml" gives "/etc/kv", a bare "a.xml" gives ".", and
// "/a.xml" gives "/" rather than an empty string, which would name no folder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// False also when stat fails, so a missing folder and one that cannot be looked at give the same
// answer.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

// The reason the file at path cannot be opened as open_mode opens it; empty when it can.
std::string OpenFailure(const std::string& path, const char* open_mode) {
    // The mode decides what is tested: "rb" tests reading, "r+b" tests writing to an existing file
    // without creating or truncating it. Modes beginning with "w" would destroy the file under
    // examination.
    std::FILE* file = std::fopen(path.c_str(), open_mode);
    if (file == nullptr)
        return std::strerror(errno);
    std::fclose(file);
    return std::string();
}

// Why what is not a regular file (a FIFO, a device) could not be written, found without reading
// it or waiting for a reader.
FileCause NotRegularFileCause(const std::string& path) {
#ifndef _WIN32
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
    // blocking the tool.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {0, 0, std::string("cannot be written: ") + std::strerror(errno), true};
    close(fd);
#else
    (void)path;
#endif
    return {0, 0, "cannot be written: the save failed (the log says why)", false};
}

}  // namespace

// Expects doc to be the document that the load filled, since the error's text and place for
// kNotWellFormed are taken from it. For kLoaded the cause comes back with an empty text.
FileCause LoadFailureCause(const std::string& path, kv::ConfigLoad load, const TiXmlDocument& doc) {
    FileCause cause;
    switch (load) {
        case kv::ConfigLoad::kUnreadable: {
            struct stat st;
            // Tested from the plainest reason to the least certain: missing, a folder, too large,
            // and only then a trial open. A file that opens now although the load failed is
            // reported as having ended early.
            if (stat(path.c_str(), &st) != 0) {
                cause.text = errno == ENOENT
                                 ? "does not exist"
                                 : std::string("cannot be read: ") + std::strerror(errno);
            } else if ((st.st_mode & S_IFMT) == S_IFDIR) {
                cause.text = "is a folder, not a file";
            } else if (static_cast<unsigned long long>(st.st_size) > kv::MaxConfigFileBytes()) {
                // The shift turns bytes into whole MiB: 67108864 >> 20 is 64.
                cause.text = "is larger than " + std::to_string(kv::MaxConfigFileBytes() >> 20) +
                             " MiB, more than the loader reads (KVCONFIG_MAX_FILE_MB)";
            } else {
                std::string reason = OpenFailure(path, "rb");
                cause.text = "cannot be read: " + (reason.empty() ? "it ended early" : reason);
            }
            break;
        }
        case kv::ConfigLoad::kTooDeep:
            cause.text =
                "nests elements deeper than " + std::to_string(kv::kMaxElementDepth) + " levels";
            break;
        case kv::ConfigLoad::kTooManyAttributes:
            cause.text = "has an element with more than " +
                         std::to_string(kv::kMaxElementAttributes) + " attributes";
            break;
        case kv::ConfigLoad::kPathsTooLong:
            cause.text = "has element paths longer than " +
                         std::to_string(kv::kMaxElementPathChars) + " characters";
            break;
        case kv::ConfigLoad::kNotWellFormed: {
            if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY) {
                cause.text = IsBlankFile(path) ? "is empty: it holds no XML element"
                                               : "is not XML: it holds no element";
                break;
            }
            // TinyXML counts rows from 1 and uses 0 for an error without a place, so a row above 0
            // can be printed as it stands.
            if (doc.ErrorRow() > 0) {
                cause.line = doc.ErrorRow();
                cause.column = doc.ErrorCol();
                cause.text = std::string("not well-formed XML (") + doc.ErrorDesc() + ")";
                break;
            }
            // Some errors carry no place: the element being read when the parser gave up is the
            // last one it had begun.
            const TiXmlElement* open = LastElementBegun(doc);
            cause.text = std::string("not well-formed XML (") + doc.ErrorDesc() + ")";
            // Without any element the line stays 0, and the message speaks of the file as a whole.
            if (open != nullptr) {
                cause.line = open->Row();
                cause.text += " in " + Tag(*open) + ", which begins here";
            }
            break;
        }
        case kv::ConfigLoad::kLoaded:
            break;
    }
    return cause;
}

FileCause ImportFailureCause(const std::string& path) {
    TiXmlDocument doc;
    // Loads the file once more to separate the two halves of an import: if this load fails, the
    // file is at fault; if it succeeds, the fault lies in storing the values.
    kv::ConfigLoad load = kv::LoadConfigText(path, doc);
    if (load != kv::ConfigLoad::kLoaded)
        return LoadFailureCause(path, load, doc);
    FileCause cause;
    cause.text =
        "the import read the file, but the registry store did not take its changes "
        "(the log says why)";
    return cause;
}

FileCause ExportFailureCause(const std::string& path) {
    FileCause cause;
    struct stat st;
    // No status usually means the file is not there yet, so the folder that would have to take it
    // is examined instead.
    if (stat(path.c_str(), &st) != 0) {
        const std::string folder = FolderOf(path);
        if (!IsFolder(folder))
            cause.text = "cannot be written: the folder " + folder + " does not exist";
        else if (access(folder.c_str(), W_OK) != 0)
            cause.text = "cannot be written: " + std::string(std::strerror(errno));
        else
            cause = {0, 0, "cannot be written: the save failed (the log says why)", false};
        return cause;
    }
    if ((st.st_mode & S_IFMT) == S_IFDIR) {
        cause.text = "is a folder, not a file";
        return cause;
    }
    if ((st.st_mode & S_IFMT) != S_IFREG)  // a FIFO or a device: reading it would take its data
        return NotRegularFileCause(path);
    // A blank file skips the parse, which would report it as holding no element; it is judged just
    // by whether it can be opened for writing.
    if (!IsBlankFile(path)) {
        TiXmlDocument doc;
        kv::ConfigLoad load = kv::LoadConfigText(path, doc);
        // An existing file must load before a section can be added, so the load's own cause is
        // kept, with its line and column, and the export's rule is appended to it.
        if (load != kv::ConfigLoad::kLoaded) {
            cause = LoadFailureCause(path, load, doc);
            cause.text += "; the export adds its section only to a file that loads";
            return cause;
        }
    }
    std::string reason = OpenFailure(path, "r+b");
    if (reason.empty())
        return {0, 0, "cannot be written: the save failed (the log says why)", false};
    cause.text = "cannot be written: " + reason;
    return cause;
}

std::string CauseLine(const std::string& name, const FileCause& cause) {
    std::string where = name;
    if (cause.line > 0)
        where += ":" + std::to_string(cause.line);
    if (cause.line > 0 && cause.column > 0)
        where += ":" + std::to_string(cause.column);
    return where + ": " + cause.text;
}

}  // namespace kvtool
