// Windows: the one file the tool makes that holds secrets, its copy of standard input for the
// library, is the user's alone whatever its folder passes on to new files, and goes away with
// the call. (secret_files_test.cpp: the Linux store's files, whatever the umask.)
#ifdef _WIN32
#include <sddl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "reliability/secret_hygiene_fixture.h"
#include "support/file_access_list.h"
#include "tool/tool_process.h"

namespace {

// The SID of this process's user, as its bytes.
std::string UserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::string();
    platform::UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
    std::vector<unsigned char> user(needed);
    if (needed == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), needed, &needed))
        return std::string();
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

// A folder whose new files everyone may read and write, as the access it passes on says.
bool OpenToEveryone(const std::wstring& folder) {
    unsigned char world[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof(world);
    std::vector<unsigned char> acl(256);
    PACL list = reinterpret_cast<PACL>(acl.data());
    SECURITY_DESCRIPTOR descriptor;
    return CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize) &&
           InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
           AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, world) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
           SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, &descriptor);
}

// The SID of a well-known account, as its bytes.
std::string WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(type, nullptr, sid, &size))
        return std::string();
    return std::string(reinterpret_cast<const char*>(sid), size);
}

// Whom the file's access list lets in besides user and the machine's own accounts (the system
// and the administrators, whom no file is closed to), as their SIDs; "no access list" when it
// has none (everyone may then do everything) or it cannot be read; empty when no one else.
std::string OthersLetIn(const std::string& path, const std::string& user) {
    const std::string machine[] = {WellKnownSid(WinLocalSystemSid),
                                   WellKnownSid(WinBuiltinAdministratorsSid)};
    std::vector<unsigned char> bytes = kvtest::FileAccessList(kvtest_windows::Wide(path.c_str()));
    if (bytes.empty())
        return "no access list";
    PACL list = reinterpret_cast<PACL>(bytes.data());
    std::string others;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(list, i, &ace) ||
            static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        const std::string who(static_cast<const char*>(sid), GetLengthSid(sid));
        if (allowed->Mask == 0 || who == user || who == machine[0] || who == machine[1])
            continue;
        char* text = nullptr;
        ConvertSidToStringSidA(sid, &text);
        others += std::string(text != nullptr ? text : "a SID") + " (access " +
                  std::to_string(allowed->Mask) + ") ";
        LocalFree(text);
    }
    return others;
}

// The names of the tool's temporary files in folder.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\kvc*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// A configuration with the test's secrets on standard input: the tool copies it for the library,
// in a temporary folder that lets everyone into what is made in it. While the import runs, the
// copy lets no one but the user in; when it ends, the copy is gone.
TEST_F(SecretHygieneTest, TheFilesAreTheUsersWhateverTheUmask) {
    ASSERT_NO_FATAL_FAILURE(RunTheCalls());
    const std::string user = UserSid();
    ASSERT_FALSE(user.empty());
    const std::string open = dir.File("open");
    ASSERT_TRUE(CreateDirectoryA(open.c_str(), nullptr));
    ASSERT_TRUE(OpenToEveryone(kvtest_windows::Wide(open.c_str())));
    // The folder passes everyone's access on: a file made there the usual way is open to others.
    kvtest::WriteFileBytes(open + "/plain.txt", "x");
    ASSERT_NE(OthersLetIn(open + "/plain.txt", user), "");

    // The secrets' configuration, long enough that the import takes a while.
    std::string config = kvtest::ReadFileBytes(dir.File("in.xml"));
    std::string values;
    for (int i = 0; i < 20000; ++i)
        values +=
            "<value key=\"bulk\" name=\"v" + std::to_string(i) + "\" type=\"4\" data=\"1\" />\n";
    const size_t end = config.find("</auth_users>");
    ASSERT_NE(end, std::string::npos);
    config.insert(end, values);

    kvtest::ToolEnv toolEnv;
    for (const auto& [name, value] : env)
        toolEnv.emplace_back(name, value == kvrel::kUnset ? std::optional<std::string>()
                                                          : std::optional<std::string>(value));
    toolEnv.emplace_back("TMP", open);
    toolEnv.emplace_back("TEMP", open);
    kvtest::ToolProcess tool({"--password-file", dir.File("pw"), "import", "-"}, config, toolEnv);
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : Temporaries(open)) {
            const std::string others = OthersLetIn(open + "/" + name, user);
            // Gone again between the listing and the look: the next one is looked at.
            if (others == "no access list" &&
                GetFileAttributesA((open + "/" + name).c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            EXPECT_EQ(others, "") << name;
            seen.push_back(name);
        }
        if (seen.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const kvtest::ToolResult result = tool.Finish(300000);
    // 3: the invalid enabled value of the secrets' configuration.
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_FALSE(seen.empty()) << "the copy of standard input was never seen";
    EXPECT_EQ(Temporaries(open), std::vector<std::string>{}) << "the copy was left behind";
}

}  // namespace
#endif  // _WIN32
