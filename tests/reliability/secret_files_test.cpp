// The store, its key file and the log that the calls handling secrets leave are the user's
// alone (0600), whatever the umask, and so is the store's folder.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "reliability/secret_hygiene_fixture.h"

namespace {

// The umask of the process while the object lives.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

TEST_F(SecretHygieneTest, TheFilesAreTheUsersWhateverTheUmask) {
    const Umask open(0);
    ASSERT_NO_FATAL_FAILURE(RunTheCalls());
    for (const char* file : {"registry.db", "registry.db.key", "KV_CONFIGD.log"}) {
        struct stat st;
        ASSERT_EQ(stat((state + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    struct stat folder;
    ASSERT_EQ(stat(state.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u) << "the store's folder is open to others";
}

}  // namespace
