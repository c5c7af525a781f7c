// Machine sealing on Windows: DPAPI in machine scope (any process of this machine can open
// what is sealed, no other machine can), with a label of our own as the extra entropy, so that
// a DPAPI blob that some other program made does not open as one of our texts.
//
// A DPAPI call costs as much as hundreds of cipher operations (it acquires a cryptographic
// provider every time), so a text is not sealed by DPAPI itself: each process makes one random
// key, seals that key with DPAPI once, and seals every text with the cipher format (cipher.h)
// under it. The sealed form carries the sealed key with it:
//   "KVK1", the sealed key's length (4 bytes, little-endian), the sealed key, then the cipher
//   format (nonce, ciphertext, tag).
// Every stored text opens on its own on this machine, wherever it is copied; opening keeps the
// keys it unsealed (a few, by their sealed bytes), so the texts of one process cost one DPAPI
// call to open. A sealed form that is a DPAPI blob of the text itself (as earlier versions made
// it) still opens.
#include <cstring>
#include <mutex>

#include "cipher.h"
#include "crypto_primitives.h"
#include "machine_seal.h"
#include "platform/win32.h"
#include "recent_slot.h"

namespace utilsdll {

namespace {

constexpr char kEntropyLabel[] = "kvconfig-protected-string-v1";
constexpr char kKeyEntropyLabel[] = "kvconfig-protected-key-v1";
constexpr BYTE kKeyedMagic[4] = {'K', 'V', 'K', '1'};
constexpr size_t kKeyedHeader = sizeof(kKeyedMagic) + 4;
// Keys unsealed and kept for opening: the process's own and those of a few other processes.
constexpr size_t kOpenedKeys = 8;

// A blob that DPAPI allocated; wiped (when it holds a secret) and freed when the object goes.
class DpapiBlob {
public:
    explicit DpapiBlob(bool secret) : m_secret(secret) {}
    ~DpapiBlob() {
        if (m_blob.pbData == nullptr)
            return;
        if (m_secret)
            kv::SecureWipe(m_blob.pbData, m_blob.cbData);
        LocalFree(m_blob.pbData);
    }
    DpapiBlob(const DpapiBlob&) = delete;
    DpapiBlob& operator=(const DpapiBlob&) = delete;

    DATA_BLOB* Put() { return &m_blob; }
    const BYTE* Data() const { return m_blob.pbData; }
    DWORD Size() const { return m_blob.cbData; }

private:
    DATA_BLOB m_blob{0, nullptr};
    bool m_secret;
};

DATA_BLOB Input(const BYTE* data, DWORD length) {
    static BYTE empty = 0;
    return DATA_BLOB{length, const_cast<BYTE*>(length > 0 ? data : &empty)};
}

template <size_t N>
DATA_BLOB Label(const char (&label)[N]) {
    return DATA_BLOB{static_cast<DWORD>(N - 1), reinterpret_cast<BYTE*>(const_cast<char*>(label))};
}

constexpr DWORD kProtectFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;
constexpr DWORD kUnprotectFlags = CRYPTPROTECT_UI_FORBIDDEN;

// A context of the default cryptographic provider, held from the first seal to the unload: a
// DPAPI implementation that acquires and releases such a context for every call then finds the
// provider's library loaded instead of loading and unloading it for each value.
HCRYPTPROV& ProviderContext() {
    static HCRYPTPROV context = 0;
    return context;
}

void HoldProvider() {
    static const bool held = CryptAcquireContextW(&ProviderContext(), nullptr, nullptr,
                                                  PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) != FALSE;
    (void)held;
}

using Key = kv::SecureBuffer<uint8_t>;

// A key and the DPAPI blob it is sealed in.
struct SealedKey {
    std::vector<BYTE> sealed;
    Key key{kAesKeyBytes};
    uint64_t used = 0;
};

// The process's sealing key and the keys unsealed for opening, from the first use to the
// unload (or the process's end); every key is wiped when it goes.
class Keys {
public:
    Keys() { m_opened.reserve(kOpenedKeys); }
    ~Keys() { Clear(); }

    // The process's key (made and sealed on first use) into key, its sealed bytes into sealed.
    bool Own(Key& key, std::vector<BYTE>& sealed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_own.sealed.empty() && !MakeOwn())
            return false;
        std::memcpy(key.data(), m_own.key.data(), kAesKeyBytes);
        sealed = m_own.sealed;
        return true;
    }

    // The key sealed in the blob, unsealed now or kept from before.
    bool Unsealed(const BYTE* blob, DWORD length, Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        SealedKey* found = Find(m_own, blob, length);
        for (SealedKey& k : m_opened)
            if (found == nullptr)
                found = Find(k, blob, length);
        if (found == nullptr)
            found = Unseal(blob, length);
        if (found == nullptr)
            return false;
        found->used = ++m_clock;
        std::memcpy(key.data(), found->key.data(), kAesKeyBytes);
        return true;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_own = SealedKey();
        m_opened.clear();
    }

private:
    static SealedKey* Find(SealedKey& k, const BYTE* blob, DWORD length) {
        return k.sealed.size() == length && std::memcmp(k.sealed.data(), blob, length) == 0
                   ? &k
                   : nullptr;
    }

    bool MakeOwn() {
        SealedKey own;
        if (!RandomBytes(own.key.data(), kAesKeyBytes))
            return false;
        HoldProvider();
        DATA_BLOB in = Input(own.key.data(), static_cast<DWORD>(kAesKeyBytes));
        DATA_BLOB entropy = Label(kKeyEntropyLabel);
        DpapiBlob out(false);
        if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, kProtectFlags, out.Put()) ||
            out.Size() == 0)
            return false;
        own.sealed.assign(out.Data(), out.Data() + out.Size());
        m_own = std::move(own);
        return true;
    }

    SealedKey* Unseal(const BYTE* blob, DWORD length) {
        HoldProvider();
        DATA_BLOB in = Input(blob, length);
        DATA_BLOB entropy = Label(kKeyEntropyLabel);
        DpapiBlob out(true);
        if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, kUnprotectFlags,
                                out.Put()) ||
            out.Size() != kAesKeyBytes)
            return nullptr;
        SealedKey* slot = &FreeOrLeastRecentSlot(m_opened, kOpenedKeys);
        slot->sealed.assign(blob, blob + length);
        std::memcpy(slot->key.data(), out.Data(), kAesKeyBytes);
        return slot;
    }

    std::mutex m_mutex;
    SealedKey m_own;
    // Room for every entry from the start: a growing vector moves its keys around.
    std::vector<SealedKey> m_opened;
    uint64_t m_clock = 0;
};

Keys& ProcessKeys() {
    static Keys keys;
    return keys;
}

void PutLength(DWORD value, BYTE* out) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetLength(const BYTE* in) {
    return DWORD{in[0]} | DWORD{in[1]} << 8 | DWORD{in[2]} << 16 | DWORD{in[3]} << 24;
}

bool IsKeyed(const BYTE* sealed, DWORD length) {
    return length >= kKeyedHeader && std::memcmp(sealed, kKeyedMagic, sizeof(kKeyedMagic)) == 0;
}

// A sealed form of the earlier versions: a DPAPI blob of the text itself.
bool OpenBlob(const BYTE* sealed, DWORD length, kv::SecureBuffer<BYTE>& plain) {
    HoldProvider();
    DATA_BLOB in = Input(sealed, length);
    DATA_BLOB entropy = Label(kEntropyLabel);
    DpapiBlob out(true);
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, kUnprotectFlags, out.Put()))
        return false;
    kv::SecureBuffer<BYTE> bytes(out.Size());
    if (out.Size() > 0)
        std::memcpy(bytes.data(), out.Data(), out.Size());
    plain = std::move(bytes);
    return true;
}

}  // namespace

void ReleaseMachineSeal() {
    ProcessKeys().Clear();
    HCRYPTPROV& context = ProviderContext();
    if (context != 0)
        CryptReleaseContext(context, 0);
    context = 0;
}

// A DPAPI blob carries a header, a salt and a MAC: far more than this, so the check only
// turns away what cannot be one.
DWORD MachineSealOverhead() {
    return 28;
}

bool SealForMachine(const BYTE* plain, DWORD length, std::vector<BYTE>& sealed) {
    if ((plain == nullptr && length != 0) || length > 0x7FFFFFFFu)
        return false;
    Key key(kAesKeyBytes);
    std::vector<BYTE> sealedKey;
    if (!ProcessKeys().Own(key, sealedKey) || sealedKey.size() > 0x7FFFFFFFu - length)
        return false;
    const size_t head = kKeyedHeader + sealedKey.size();
    std::vector<BYTE> out(head + length + kCipherOverhead);
    std::memcpy(out.data(), kKeyedMagic, sizeof(kKeyedMagic));
    PutLength(static_cast<DWORD>(sealedKey.size()), out.data() + sizeof(kKeyedMagic));
    std::memcpy(out.data() + kKeyedHeader, sealedKey.data(), sealedKey.size());
    DWORD cipherBytes = length + kCipherOverhead;
    if (SealWithKey(key.data(), plain, length, out.data() + head, &cipherBytes, nullptr) !=
        kCipherOk)
        return false;
    sealed = std::move(out);
    return true;
}

bool OpenForMachine(const BYTE* sealed, DWORD length, kv::SecureBuffer<BYTE>& plain) {
    if (sealed == nullptr || length < MachineSealOverhead())
        return false;
    if (!IsKeyed(sealed, length))
        return OpenBlob(sealed, length, plain);
    const DWORD keyBytes = GetLength(sealed + sizeof(kKeyedMagic));
    if (keyBytes == 0 || keyBytes > length - kKeyedHeader ||
        length - kKeyedHeader - keyBytes < kCipherOverhead)
        return false;
    Key key(kAesKeyBytes);
    if (!ProcessKeys().Unsealed(sealed + kKeyedHeader, keyBytes, key))
        return false;
    const BYTE* cipher = sealed + kKeyedHeader + keyBytes;
    const DWORD cipherBytes = length - kKeyedHeader - keyBytes;
    kv::SecureBuffer<BYTE> bytes(cipherBytes - kCipherOverhead);
    DWORD plainBytes = static_cast<DWORD>(bytes.size());
    uint8_t empty = 0;
    if (OpenWithKey(key.data(), cipher, cipherBytes, bytes.size() > 0 ? bytes.data() : &empty,
                    &plainBytes) != kCipherOk ||
        plainBytes != bytes.size())
        return false;
    plain = std::move(bytes);
    return true;
}

}  // namespace utilsdll
