// What the import tests share: a fresh store and session per test, configuration documents
// written to the scratch folder and imported through ImportFromXml, registry reads and seeds
// through the utility library, and a listener on the service's notice channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvconfigd.h"
#include "support/import_state.h"
#include "support/notice_channel.h"
#include "support/scratch_store.h"
#include "support/utilsdll_registry.h"
#include "utilsdll.h"

namespace importtest {

constexpr const char16_t* kProduct = u"software\\Quillmar\\Tallowin";
constexpr const char16_t* kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
constexpr const char16_t* kCloudClient = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client";
constexpr const char16_t* kEdr = u"software\\Quillmar\\Tallowin\\KV_EDR";
constexpr const char16_t* kDem = u"software\\Quillmar\\Tallowin\\KV_DEM";
constexpr const char* kNoticeChannel = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";

inline std::string FixturePath(const std::string& name) {
    return std::string(KV_TEST_FIXTURES) + "/import/" + name;
}

// The process-wide import state back at its load-time values.
inline void ResetSession() {
    kvtest::ResetImportState();
}

// ---- the registry, through the utility library ----

using kvtest::Dword;
using kvtest::Encrypted;
using kvtest::Key;
using kvtest::KeyExists;
using kvtest::SetDword;
using kvtest::SetString;
using kvtest::String;
using kvtest::ValueCount;
using kvtest::ValueExists;

inline void InstallComponent(uint32_t id) {
    SetDword(std::u16string(kProduct) + u"\\components\\" + kvtest::U16(std::to_string(id)),
             u"installed", 1);
}

// ---- documents and imports ----

// A configuration file with the given endpoint_control content; rootAttributes go into the
// root's start tag as they are (for instance: policy="P").
inline std::string Section(const std::string& content, const std::string& rootAttributes = "") {
    std::string root = "<tallowin_configuration";
    if (!rootAttributes.empty())
        root += " " + rootAttributes;
    root += ">";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + root +
           "\n  <antivirus><enabled>1</enabled></antivirus>\n  <endpoint_control>\n    " + content +
           "\n  </endpoint_control>\n</tallowin_configuration>\n";
}

// An element with a text.
inline std::string Tag(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

struct Outcome {
    int32_t result;
    uint32_t lastError;
};

inline Outcome ImportPath(const std::string& path, const char16_t* password = nullptr) {
    const std::u16string widePath = kvtest::U16(path);
    KvSetLastError(0);
    const int32_t result = ImportFromXml(widePath.c_str(), u"ignored", password, u"ignored");
    return Outcome{result, KvGetLastError()};
}

// A fixture-style test: a fresh store, log and notice folder, the session reset, and the
// endpoint-control component installed (as on a client where the module is present).
class ImportTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        ResetSession();
        InstallComponent(10);
    }
    void TearDown() override { ResetSession(); }

    // Writes xml into the scratch folder and imports it.
    Outcome Import(const std::string& xml, const char16_t* password = nullptr) {
        const std::string path = store.Dir().File("import.xml");
        kvtest::WriteFileBytes(path, xml);
        return ImportPath(path, password);
    }

    std::string Log() const { return kvtest::ReadFileBytes(store.LogPath()); }
};

// ---- the change notice ----

struct Notice {
    uint32_t message;
    uint32_t code;
    uint32_t session;
    uint64_t argument;
    uint32_t number;
};

// Serves the service's notice channel (the scratch folder's socket, or the pipe) for its lifetime.
class NoticeListener {
public:
    explicit NoticeListener(const kvtest::ScratchStore& store)
        : m_channel(store.Dir().Path(), kNoticeChannel) {}
    ~NoticeListener() { Stop(); }
    NoticeListener(const NoticeListener&) = delete;
    NoticeListener& operator=(const NoticeListener&) = delete;

    bool Bound() const { return m_channel.Bound(); }

    // Every datagram waiting now, decoded; a datagram of another size fails the test.
    std::vector<Notice> Drain() {
        std::vector<Notice> notices;
        while (ReceiveOne(notices, 0)) {
        }
        return notices;
    }

    // Receives on a thread of its own until Stop, so that the channel's short queue never fills
    // while many imports post.
    void Collect() {
        m_collecting = true;
        m_thread = std::thread([this] {
            std::vector<Notice> received;
            while (m_collecting) {
                received.clear();
                if (ReceiveOne(received, 20)) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_collected.insert(m_collected.end(), received.begin(), received.end());
                }
            }
        });
    }

    // Ends Collect and returns what it received together with what still waits.
    std::vector<Notice> Stop() {
        m_collecting = false;
        if (m_thread.joinable())
            m_thread.join();
        std::vector<Notice> notices = m_collected;
        m_collected.clear();
        std::vector<Notice> rest = Drain();
        notices.insert(notices.end(), rest.begin(), rest.end());
        return notices;
    }

private:
    // Waits up to timeoutMs for one datagram and appends it; false when none came.
    bool ReceiveOne(std::vector<Notice>& notices, int timeoutMs) {
        const std::optional<std::string> datagram = m_channel.Receive(timeoutMs);
        if (!datagram || datagram->empty())
            return false;
        EXPECT_EQ(datagram->size(), 24u);
        if (datagram->size() == 24) {
            const auto* buffer = reinterpret_cast<const unsigned char*>(datagram->data());
            Notice notice{};
            notice.message = Read32(buffer);
            notice.code = Read32(buffer + 4);
            notice.session = Read32(buffer + 8);
            notice.argument = Read32(buffer + 12) | static_cast<uint64_t>(Read32(buffer + 16))
                                                        << 32;
            notice.number = Read32(buffer + 20);
            notices.push_back(notice);
        }
        return true;
    }

    static uint32_t Read32(const unsigned char* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }

    kvtest::NoticeChannel m_channel;
    std::atomic<bool> m_collecting{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Notice> m_collected;
};

}  // namespace importtest
