/*
 * Gives the reliability tests their inputs and their means of comparison. Some functions build
 * configurations that carry a marker, and others read the marker or token back out of an export.
 * The registry can be dumped as text, either directly through the registry calls or by running the
 * tool's own export. The rest set up the tool's arguments and environment and handle files, links
 * and bytes.
 */
#include "reliability/reliability_support.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32.h"
#include "support/scratch_store.h"

namespace kvrel {

// An empty string could not serve as the mark, because a variable set to nothing is still set. The
// leading control byte keeps it apart from ordinary values.
const char kUnset[] = "\x01unset";

namespace {

// Two lower-case digits for each byte, high half first: 0x3A becomes 3a.
void AppendHex(std::string& out, const unsigned char* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
}

// Writes a line for the key itself, so that an empty key shows too, then one for each value, then
// goes down into the subkeys. Value lines repeat the path because DumpRegistry sorts them all
// together later.
void DumpKey(HKEY key, const std::string& path, std::vector<std::string>& lines) {
    lines.push_back("[" + path + "]");
    for (DWORD index = 0;; ++index) {
        char16_t name[16384];
        // Set anew in each pass, since the call replaces the buffer size with the length of the
        // name it found. The buffer holds the longest value name the registry allows, 16383
        // characters and the terminator.
        DWORD nameChars = 16384;
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegEnumValueW(key, index, reinterpret_cast<WCHAR*>(name), &nameChars, nullptr, &type,
                          nullptr, &bytes) != ERROR_SUCCESS)
            break;
        // The extra byte keeps the buffer from being empty when a value has no data; a null
        // pointer would only ask for the size.
        std::vector<unsigned char> data(bytes + 1);
        DWORD got = bytes;
        if (RegQueryValueExW(key, reinterpret_cast<WCHAR*>(name), nullptr, &type, data.data(),
                             &got) != ERROR_SUCCESS)
            got = 0;
        std::string line = "[" + path + "] " + kvtest::U8(std::u16string(name, nameChars)) + " = " +
                           std::to_string(type) + ":";
        AppendHex(line, data.data(), got);
        lines.push_back(line);
    }
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD nameChars = 256;
        if (RegEnumKeyExW(key, index, reinterpret_cast<WCHAR*>(name), &nameChars, nullptr, nullptr,
                          nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, reinterpret_cast<WCHAR*>(name), 0, KEY_READ, &child) !=
            ERROR_SUCCESS)
            continue;
        DumpKey(child, path + "\\" + kvtest::U8(std::u16string(name, nameChars)), lines);
        RegCloseKey(child);
    }
}

// GetText gives null for an element without leading text, so a missing element and an empty one
// both come out as an empty string.
std::string Text(const TiXmlElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace

std::string DumpRegistry() {
    std::vector<std::string> lines;
    const std::pair<HKEY, const char*> roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"},
                                                  {HKEY_CURRENT_USER, "HKCU"}};
#ifdef _WIN32
    // The machine's registry is Windows' own but for the client's keys, where the calls write.
    for (const auto& [root, name] : roots) {
        HKEY client = nullptr;
        if (RegOpenKeyExW(root, u"software\\Quillmar", 0, KEY_READ, &client) != ERROR_SUCCESS)
            continue;
        DumpKey(client, std::string(name) + "\\software\\Quillmar", lines);
        RegCloseKey(client);
    }
#else
    for (const auto& [root, name] : roots)
        DumpKey(root, name, lines);
#endif
    // Sorting makes two dumps comparable as plain text, whatever order the keys and values were
    // listed in.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> OnStore(const std::string& store, std::vector<std::string> args) {
#ifdef _WIN32
    static_cast<void>(store);
#else
    // Needed before the command, where the tool takes its general options.
    args.insert(args.begin(), {"--registry", store});
#endif
    return args;
}

std::string ToolDump(const std::string& store) {
    const ToolRun run = RunTool(OnStore(store, {"reg", "export", "-"}));
    // The failure is returned as text, so a test that compares or searches the dump shows the
    // reason in its message.
    if (run.exitCode != 0)
        return "reg export failed (" + std::to_string(run.exitCode) + "): " + run.err;
    return run.out;
}

// 0 means that the count could not be read; an existing file has at least one link.
unsigned long LinkCount(const std::string& path) {
#ifdef _WIN32
    const std::u16string wide = kvtest::U16(path);
    const HANDLE file =
        CreateFileW(reinterpret_cast<const WCHAR*>(wide.c_str()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return read ? info.nNumberOfLinks : 0;
#else
    std::error_code error;
    const auto count = std::filesystem::hard_link_count(path, error);
    return error ? 0 : static_cast<unsigned long>(count);
#endif
}

// The source is opened first, so a missing one leaves the target untouched; otherwise an existing
// target is overwritten.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

std::string LargeConfig(size_t elements, const std::string& marker) {
    // Shares of the element count: a sixth each for the address list, the rules and the three
    // subtrees, the rest settings.
    const size_t share = elements / 6;
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration>\n"
      << "<endpoint_control>\n<enabled>1</enabled>\n"
      << "<socket_connect_timeouts>3:30</socket_connect_timeouts>\n"
      << "<vdom>" << marker << "</vdom>\n<group_tag>" << marker << "</group_tag>\n"
      << "<vpn_expiration_time>" << marker << "</vpn_expiration_time>\n"
      << "<skyhold><server>" << marker << ".example</server></skyhold>\n<onnet_addresses>\n";
    for (size_t i = 0; i < share; ++i)
        x << "<address>10." << (i >> 8) % 256 << "." << i % 256 << ".0/24</address>\n";
    x << "</onnet_addresses>\n<nac>\n<processes>\n";
    for (size_t i = 0; i < share / 3; ++i)
        x << "<process id=\"P" << i << "\" name=\"" << marker << "\" rule=\"present\">"
          << "<signature name=\"p" << i << ".exe\">0123456789ABCDEF</signature></process>\n";
    x << "</processes>\n<files>\n";
    for (size_t i = 0; i < share / 3; ++i)
        x << "<path id=\"F" << i << "\"><![CDATA[C:\\" << marker << "\\f" << i << "]]></path>\n";
    x << "</files>\n<registry>\n";
    for (size_t i = 0; i < share / 3; ++i)
        x << "<path id=\"R" << i << "\"><![CDATA[HKEY_LOCAL_MACHINE\\SOFTWARE\\" << marker << "\\r"
          << i << "]]></path>\n";
    x << "</registry>\n</nac>\n";
    for (const char* tree : {"auth_users", "mgscert_list", "Host_Verification"}) {
        x << "<" << tree << ">\n";
        for (size_t i = 0; i < share; ++i)
            x << "<value key=\"k" << i / 50 << "\" name=\"" << marker << "_" << i
              << "\" type=\"1\" data=\"" << marker << "\" />\n";
        x << "</" << tree << ">\n";
    }
    x << "</endpoint_control>\n</tallowin_configuration>\n";
    return x.str();
}

// Puts the marker in the three places that MarkerOfExport compares. An empty token leaves its
// element out altogether. Both texts go in unescaped, so they must not hold characters that XML
// reserves.
std::string MarkedConfig(const std::string& marker, const std::string& token) {
    const std::string tokenElement =
        token.empty() ? "" : "<cloud_token>" + token + "</cloud_token>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration>\n"
           "<endpoint_control>\n<enabled>1</enabled>\n<vpn_expiration_time>" +
           marker + "</vpn_expiration_time>\n<skyhold><server>" + marker + "</server>" +
           tokenElement +
           "</skyhold>\n<auth_users><value key=\"u\" name=\"marker\" type=\"1\" data=\"" + marker +
           "\" /></auth_users>\n</endpoint_control>\n</tallowin_configuration>\n";
}

// Tells which import an export shows: the marker when all three places agree, "mixed" when they
// differ, and an empty string when the text does not parse or a place is missing. For example, m1,
// m1 and m2 give "mixed", while m1, m1 and nothing give an empty string.
std::string MarkerOfExport(const std::string& exportedXml) {
    TiXmlDocument doc;
    doc.Parse(exportedXml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return "";
    // A handle passes a missing element on as null, so the chains need no checks between their
    // steps.
    TiXmlHandle section = TiXmlHandle(&doc)
                              .FirstChildElement("tallowin_configuration")
                              .FirstChildElement("endpoint_control");
    const std::string expiry = Text(section.FirstChildElement("vpn_expiration_time").ToElement());
    const std::string server =
        Text(section.FirstChildElement("skyhold").FirstChildElement("server").ToElement());
    std::string user;
    for (const TiXmlElement* value =
             section.FirstChildElement("auth_users").FirstChildElement("value").ToElement();
         value != nullptr; value = value->NextSiblingElement("value")) {
        const char* name = value->Attribute("name");
        const char* data = value->Attribute("data");
        // Only the value named marker counts. The text of LargeConfig names its values otherwise,
        // such as before_0, and so yields no marker.
        if (name != nullptr && std::strcmp(name, "marker") == 0 && data != nullptr)
            user = data;
    }
    if (expiry.empty() || server.empty() || user.empty())
        return "";
    return expiry == server && server == user ? expiry : "mixed";
}

// An empty result does not tell a missing token from an empty one.
std::string TokenOfExport(const std::string& exportedXml) {
    TiXmlDocument doc;
    doc.Parse(exportedXml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return Text(TiXmlHandle(&doc)
                    .FirstChildElement("tallowin_configuration")
                    .FirstChildElement("endpoint_control")
                    .FirstChildElement("skyhold")
                    .FirstChildElement("cloud_token")
                    .ToElement());
}

std::string ComponentRegFile() {
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\components\\10]\n"
           "\"installed\"=dword:00000001\n\"enabled\"=dword:00000001\n";
}

// The two configurations carry different markers, so a test can tell which of them a store holds.
// The caller chooses only the size of the second.
void WriteEndedImportFiles(const std::string& folder, size_t afterElements) {
    kvtest::WriteFileBytes(folder + "/component.reg", ComponentRegFile());
    kvtest::WriteFileBytes(folder + "/before.xml", LargeConfig(600, "before"));
    kvtest::WriteFileBytes(folder + "/after.xml", LargeConfig(afterElements, "after"));
}

// Keeps the log and the notice socket inside the test's folder, and stops a password in the
// caller's environment from reaching the tool.
Env ScratchEnv(const std::string& folder) {
    return {{"KVCONFIG_LOG_FILE", folder + "/KV_CONFIGD.log"},
            {"KVCONFIG_PIPE_DIR", folder},
            {"KVCONFIG_PASSWORD", kUnset}};
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Writes the low byte first whatever the machine's own order, and adds no byte order mark: A
// becomes 41 00 and the euro sign, U+20AC, becomes AC 20.
std::string Utf16Le(const std::string& utf8) {
    const std::u16string wide = kvtest::U16(utf8);
    std::string bytes;
    for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// An empty needle counts as not found, although find would report it at 0; a check whose expected
// text came out empty then fails instead of passing unnoticed.
bool Contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace kvrel
