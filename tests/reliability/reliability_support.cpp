#include "reliability/reliability_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32.h"
#include "support/scratch_store.h"

extern char** environ;

namespace kvrel {

const char kUnset[] = "\x01unset";

namespace {

// The environment of this process with env applied, as "NAME=value" strings.
std::vector<std::string> ChildEnvironment(const Env& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (env.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : env) {
        if (value != kUnset)
            result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct ChildSetup {
    long long fileSizeLimit = -1;  // none when negative
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// fork and exec instead of posix_spawn when the child needs a file size limit or another user;
// only async-signal-safe calls between the two.
pid_t ForkWithSetup(std::vector<char*>& argv, std::vector<char*>& envp, int outFd, int errFd,
                    const ChildSetup& setup) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setup.fileSizeLimit >= 0) {
            rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(setup.fileSizeLimit);
            limit.rlim_max = static_cast<rlim_t>(setup.fileSizeLimit);
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        if (setup.asUser &&
            (setgroups(0, nullptr) != 0 || setgid(setup.gid) != 0 || setuid(setup.uid) != 0))
            _exit(127);
        if (dup2(null, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
            _exit(127);
        execve(KV_TOOL_PATH, argv.data(), envp.data());
        _exit(127);
    }
    close(null);
    return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const Env& env, int outFd, int errFd,
            const ChildSetup& setup = {}) {
    std::vector<std::string> argv{KV_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(env);
    std::vector<char*> argvp = Pointers(argv);
    std::vector<char*> envpp = Pointers(envp);
    if (setup.fileSizeLimit >= 0 || setup.asUser)
        return ForkWithSetup(argvp, envpp, outFd, errFd, setup);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, KV_TOOL_PATH, &actions, nullptr, argvp.data(), envpp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Decode(int status, ToolRun& run) {
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

void AppendHex(std::string& out, const unsigned char* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
}

void DumpKey(HKEY key, const std::string& path, std::vector<std::string>& lines) {
    lines.push_back("[" + path + "]");
    for (DWORD index = 0;; ++index) {
        char16_t name[16384];
        DWORD nameChars = 16384;
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegEnumValueW(key, index, reinterpret_cast<WCHAR*>(name), &nameChars, nullptr, &type,
                          nullptr, &bytes) != ERROR_SUCCESS)
            break;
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

std::string Text(const TiXmlElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace

static ToolRun RunChild(const std::vector<std::string>& args, const Env& env,
                        const ChildSetup& setup) {
    ToolRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const pid_t pid = Spawn(args, env, out[1], err[1], setup);
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (pid > 0 && open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        Decode(status, run);
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const Env& env) {
    return RunChild(args, env, {});
}

ToolRun RunToolWithFileLimit(const std::vector<std::string>& args, const Env& env,
                             long long fileSizeLimit) {
    ChildSetup setup;
    setup.fileSizeLimit = fileSizeLimit;
    return RunChild(args, env, setup);
}

ToolRun RunToolAs(const std::vector<std::string>& args, const Env& env, uid_t uid, gid_t gid) {
    ChildSetup setup;
    setup.asUser = true;
    setup.uid = uid;
    setup.gid = gid;
    return RunChild(args, env, setup);
}

bool ToolRunsAs(uid_t uid, gid_t gid) {
    return RunToolAs({"--version"}, Env{}, uid, gid).exitCode == 0;
}

pid_t StartTool(const std::vector<std::string>& args, const Env& env) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(args, env, null, null);
    close(null);
    return pid;
}

std::string DumpRegistry() {
    std::vector<std::string> lines;
    const std::pair<HKEY, const char*> roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"},
                                                  {HKEY_CURRENT_USER, "HKCU"}};
    for (const auto& [root, name] : roots)
        DumpKey(root, name, lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string ToolDump(const std::string& store) {
    const ToolRun run = RunTool({"--registry", store, "reg", "export", "-"});
    if (run.exitCode != 0)
        return "reg export failed (" + std::to_string(run.exitCode) + "): " + run.err;
    return run.out;
}

std::string IntegrityCheck(const std::string& store) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        result = std::string("cannot open: ") + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
    } else {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) !=
            SQLITE_OK) {
            result = std::string("cannot check: ") + sqlite3_errmsg(db);
        } else {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                result += text != nullptr ? reinterpret_cast<const char*>(text) : "";
            }
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
    return result;
}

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

std::string MarkerOfExport(const std::string& exportedXml) {
    TiXmlDocument doc;
    doc.Parse(exportedXml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return "";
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
        if (name != nullptr && std::strcmp(name, "marker") == 0 && data != nullptr)
            user = data;
    }
    if (expiry.empty() || server.empty() || user.empty())
        return "";
    return expiry == server && server == user ? expiry : "mixed";
}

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

std::string Utf16Le(const std::string& utf8) {
    const std::u16string wide = kvtest::U16(utf8);
    std::string bytes;
    for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace kvrel
