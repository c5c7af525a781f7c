// encrypt_buffer and decrypt_buffer: password-keyed AES-256-GCM, with the derived keys cached.
#include "cipher.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/secure.h"
#include "recent_slot.h"
#include "utf8.h"

namespace utilsdll {

namespace {

using Key = std::array<uint8_t, kAesKeyBytes>;
using Digest = std::array<uint8_t, kSha256Bytes>;

// The cache is looked up by a digest of the password, never by the password itself.
constexpr char kCacheLabel[] = "kvconfig-key-cache-v1";
constexpr size_t kCacheEntries = 8;

// The password's UTF-16LE bytes, without the terminator.
kv::SecureBuffer<uint8_t> PasswordBytes(const WCHAR* password) {
    size_t cch = WideLength(password);
    kv::SecureBuffer<uint8_t> bytes(cch * 2);
    for (size_t i = 0; i < cch; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(password[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
    }
    return bytes;
}

// Derived keys of the most recently used passwords. A static object: its destructor wipes
// every entry when the library is unloaded.
class KeyCache {
public:
    // Room for every entry from the start: a growing vector would leave copies of keys behind.
    KeyCache() { m_entries.reserve(kCacheEntries); }
    ~KeyCache() { Clear(); }

    // True with the key when id is cached. Otherwise id is claimed for the caller, who derives
    // its key and then calls Insert or Unclaim; while another thread holds the claim on id, this
    // waits for its result, so that one password is derived once however many threads ask.
    bool FindOrClaim(const Digest& id, Key& key) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            for (Entry& e : m_entries) {
                if (e.id == id) {
                    e.used = ++m_clock;
                    key = e.key;
                    return true;
                }
            }
            if (!IsClaimed(id)) {
                m_claims.push_back(id);
                return false;
            }
            m_claimDone.wait(lock);
        }
    }

    // Gives up the claim on id without a key (the derivation failed).
    void Unclaim(const Digest& id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        DropClaim(id);
    }

    // Fills a free entry, or the least recently used one, in place.
    // Ends the caller's claim on id.
    void Insert(const Digest& id, const Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        DropClaim(id);
        for (const Entry& e : m_entries)
            if (e.id == id)
                return;
        Entry* slot = &FreeOrLeastRecentSlot(m_entries, kCacheEntries);
        slot->id = id;
        slot->key = key;
        slot->used = ++m_clock;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_entries.empty())
            kv::SecureWipe(m_entries.data(), m_entries.size() * sizeof(Entry));
        m_entries.clear();
    }

private:
    bool IsClaimed(const Digest& id) const {
        for (const Digest& claim : m_claims)
            if (claim == id)
                return true;
        return false;
    }

    // The waiters look again, whatever they wait for: claims are few and short-lived.
    void DropClaim(const Digest& id) {
        for (size_t i = 0; i < m_claims.size(); ++i) {
            if (m_claims[i] == id) {
                m_claims[i] = m_claims.back();
                kv::SecureWipe(m_claims.back().data(), m_claims.back().size());
                m_claims.pop_back();
                break;
            }
        }
        m_claimDone.notify_all();
    }

    struct Entry {
        Digest id{};
        Key key{};
        uint64_t used = 0;
    };
    std::mutex m_mutex;
    std::condition_variable m_claimDone;
    std::vector<Entry> m_entries;
    std::vector<Digest> m_claims;  // passwords being derived now, by their cache ids
    uint64_t m_clock = 0;
};

std::atomic<uint64_t> g_derivations{0};

KeyCache& Cache() {
    static KeyCache cache;
    return cache;
}

bool CacheId(const kv::SecureBuffer<uint8_t>& password, Digest& id) {
    size_t label = sizeof(kCacheLabel);  // with its zero, as a separator
    kv::SecureBuffer<uint8_t> input(label + password.size());
    std::memcpy(input.data(), kCacheLabel, label);
    if (password.size() > 0)
        std::memcpy(input.data() + label, password.data(), password.size());
    return Sha256(input.data(), input.size(), id.data());
}

// A key or digest that wipes itself.
template <typename Bytes>
struct Wiped {
    Bytes bytes{};
    ~Wiped() { kv::SecureWipe(bytes.data(), bytes.size()); }
};
using ScopedKey = Wiped<Key>;

// The key for password, from the cache or derived now.
int32_t PasswordKey(const WCHAR* password, Key& key) {
    if (password == nullptr || password[0] == 0)
        return kCipherNoPassword;
    kv::SecureBuffer<uint8_t> bytes = PasswordBytes(password);
    Wiped<Digest> id;
    if (!CacheId(bytes, id.bytes))
        return kCipherFailure;
    if (Cache().FindOrClaim(id.bytes, key))
        return kCipherOk;
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    if (!Pbkdf2HmacSha256(bytes.data(), bytes.size(), reinterpret_cast<const uint8_t*>(kPbkdf2Salt),
                          sizeof(kPbkdf2Salt) - 1, kPbkdf2Iterations, key.data(), key.size())) {
        kv::SecureWipe(key.data(), key.size());
        Cache().Unclaim(id.bytes);
        return kCipherFailure;
    }
    Cache().Insert(id.bytes, key);
    return kCipherOk;
}

}  // namespace

namespace {

int32_t CheckSealArguments(const BYTE* data, DWORD length, const BYTE* out, const DWORD* out_len) {
    if (out == nullptr || out_len == nullptr || (data == nullptr && length != 0))
        return kCipherBadArgument;
    if (length > 0xFFFFFFFFu - kCipherOverhead)
        return kCipherBadArgument;
    return *out_len < length + kCipherOverhead ? kCipherTooSmall : kCipherOk;
}

int32_t CheckOpenArguments(const BYTE* data, DWORD length, const BYTE* out, const DWORD* out_len) {
    if (data == nullptr || out_len == nullptr)
        return kCipherBadArgument;
    if (length < kCipherOverhead)
        return kCipherRejected;
    DWORD plain = length - kCipherOverhead;
    if (*out_len < plain)
        return kCipherTooSmall;
    return out == nullptr && plain != 0 ? kCipherBadArgument : kCipherOk;
}

// The arguments are checked before the key is derived: a bad call costs no derivation.
int32_t EncryptWithPassword(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                            const WCHAR* password, const BYTE* nonce) {
    int32_t rc = CheckSealArguments(data, length, out, out_len);
    if (rc != kCipherOk)
        return rc;
    ScopedKey key;
    rc = PasswordKey(password, key.bytes);
    if (rc != kCipherOk)
        return rc;
    return SealWithKey(key.bytes.data(), data, length, out, out_len, nonce);
}

int32_t DecryptWithPassword(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                            const WCHAR* password) {
    int32_t rc = CheckOpenArguments(data, length, out, out_len);
    if (rc != kCipherOk)
        return rc;
    ScopedKey key;
    rc = PasswordKey(password, key.bytes);
    if (rc != kCipherOk)
        return rc;
    return OpenWithKey(key.bytes.data(), data, length, out, out_len);
}

}  // namespace

int32_t SealWithKey(const uint8_t key[kAesKeyBytes], const BYTE* data, DWORD length, BYTE* out,
                    DWORD* out_len, const BYTE* nonce) {
    int32_t rc = CheckSealArguments(data, length, out, out_len);
    if (rc != kCipherOk)
        return rc;
    DWORD total = length + kCipherOverhead;
    if (nonce != nullptr)
        std::memcpy(out, nonce, kGcmNonceBytes);
    else if (!RandomBytes(out, kGcmNonceBytes))
        return kCipherFailure;
    if (!AesGcmSeal(key, out, data, length, out + kGcmNonceBytes, out + kGcmNonceBytes + length)) {
        kv::SecureWipe(out, total);
        return kCipherFailure;
    }
    *out_len = total;
    return kCipherOk;
}

int32_t OpenWithKey(const uint8_t key[kAesKeyBytes], const BYTE* data, DWORD length, BYTE* out,
                    DWORD* out_len) {
    int32_t rc = CheckOpenArguments(data, length, out, out_len);
    if (rc != kCipherOk)
        return rc;
    DWORD plain = length - kCipherOverhead;
    uint8_t empty = 0;
    if (!AesGcmOpen(key, data, data + kGcmNonceBytes, plain, data + kGcmNonceBytes + plain,
                    out != nullptr ? out : &empty))
        return kCipherRejected;
    *out_len = plain;
    return kCipherOk;
}

uint64_t PasswordKeyDerivations() {
    return g_derivations.load(std::memory_order_relaxed);
}

int32_t EncryptWithNonce(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                         const WCHAR* password, const BYTE nonce[kGcmNonceBytes]) {
    if (nonce == nullptr)
        return kCipherBadArgument;
    return EncryptWithPassword(data, length, out, out_len, password, nonce);
}

}  // namespace utilsdll

extern "C" {

// data and out must not overlap.
int32_t encrypt_buffer(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                       const WCHAR* password) {
    return utilsdll::EncryptWithPassword(data, length, out, out_len, password, nullptr);
}

// On failure the output area holds no part of the plain text.
int32_t decrypt_buffer(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                       const WCHAR* password) {
    return utilsdll::DecryptWithPassword(data, length, out, out_len, password);
}

}  // extern "C"
