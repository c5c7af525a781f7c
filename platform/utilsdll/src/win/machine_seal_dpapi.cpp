// Machine sealing on Windows: DPAPI in machine scope (any process of this machine can open
// what is sealed, no other machine can), with a label of our own as the extra entropy, so that
// a DPAPI blob that some other program made does not open as one of our texts.
#include <cstring>

#include "machine_seal.h"
#include "platform/win32.h"

namespace utilsdll {

namespace {

constexpr char kEntropyLabel[] = "kvconfig-protected-string-v1";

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

DATA_BLOB Entropy() {
    return DATA_BLOB{static_cast<DWORD>(sizeof(kEntropyLabel) - 1),
                     reinterpret_cast<BYTE*>(const_cast<char*>(kEntropyLabel))};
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

}  // namespace

void ReleaseMachineSeal() {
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
    if (plain == nullptr && length != 0)
        return false;
    HoldProvider();
    DATA_BLOB in = Input(plain, length);
    DATA_BLOB entropy = Entropy();
    DpapiBlob out(false);
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, kProtectFlags, out.Put()) ||
        out.Size() < MachineSealOverhead())
        return false;
    sealed.assign(out.Data(), out.Data() + out.Size());
    return true;
}

bool OpenForMachine(const BYTE* sealed, DWORD length, kv::SecureBuffer<BYTE>& plain) {
    if (sealed == nullptr || length < MachineSealOverhead())
        return false;
    HoldProvider();
    DATA_BLOB in = Input(sealed, length);
    DATA_BLOB entropy = Entropy();
    DpapiBlob out(true);
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, kUnprotectFlags, out.Put()))
        return false;
    kv::SecureBuffer<BYTE> bytes(out.Size());
    if (out.Size() > 0)
        std::memcpy(bytes.data(), out.Data(), out.Size());
    plain = std::move(bytes);
    return true;
}

}  // namespace utilsdll
