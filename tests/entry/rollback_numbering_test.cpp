// An import whose writes are rolled back (here: the store cannot grow, as on a full disk) leaves
// the numbering of imported rules where it was, so the next import clears the old rules and
// numbers its own from the start.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kvconfigd.h"
#include "platform/win32.h"
#include "session/call_session.h"
#include "support/file_size_cap.h"
#include "support/scratch_store.h"
#include "utilsdll.h"
#include "winapi/store.h"

namespace {

std::string RulesFile(int processes) {
    std::string xml = "<tallowin_configuration><endpoint_control><nac><processes>";
    for (int i = 0; i < processes; ++i) {
        const std::string id = std::to_string(i);
        xml += "<process id=\"P" + id + "\" name=\"Process number " + id +
               "\" rule=\"present\"><signature name=\"image" + id + ".exe\"></signature></process>";
    }
    return xml + "</processes></nac></endpoint_control></tallowin_configuration>";
}

// Runs in the forked child: 0 when everything held, else the number of the check that failed.
int FailThenImportAgain(const std::u16string& path, const std::string& store) {
    kvtest::FileSizeCap cap;
    if (!cap.Set(store, 8192))
        return 10;
    if (ImportFromXml(path.c_str(), nullptr, nullptr, nullptr) != 2)
        return 1;
    if (!cap.Lift())
        return 13;
    if (ImportFromXml(path.c_str(), nullptr, nullptr, nullptr) != 0)
        return 2;
    HKEY processes =
        reg_openkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\Process");
    if (processes == nullptr)
        return 3;
    DWORD count = 0;
    const bool counted = reg_getsubkeycount(processes, &count, 0);
    HKEY first = reg_openkeyW(processes, u"0");
    reg_closekeyW(processes);
    if (first == nullptr)
        return 4;
    reg_closekeyW(first);
    return counted && count == 300 ? 0 : 5;
}

TEST(RollbackNumbering, ARolledBackImportDoesNotMoveTheRuleNumbersOn) {
    kvtest::ScratchStore store;
    ASSERT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    const std::string file = store.Dir().File("rules.xml");
    kvtest::WriteFileBytes(file, RulesFile(300));
    const std::u16string path = kvtest::U16(file);
    kv::CallSession& session = kv::Session();
    session.processCounter = session.signatureCounter = 0;
    session.fileCounter = session.registryCounter = 0;
    const pid_t child = fork();
    if (child == 0)
        _exit(FailThenImportAgain(path, store.StorePath()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
}

}  // namespace
