// Machine sealing on Linux: the cipher format under the key of the machine key file.
#include "machine_seal.h"

#include "cipher.h"
#include "machine_key.h"

namespace utilsdll {

namespace {

// The machine key for the duration of one operation.
struct MachineKey {
    kv::SecureBuffer<uint8_t> bytes{kAesKeyBytes};
    bool Load() { return LoadMachineKey(bytes.data()); }
};

}  // namespace

DWORD MachineSealOverhead() {
    return kCipherOverhead;
}

bool SealForMachine(const BYTE* plain, DWORD length, std::vector<BYTE>& sealed) {
    // Compared by subtraction because length + kCipherOverhead could wrap in 32 bits; past this
    // test the sealed size is sure to fit a DWORD.
    if (length > 0xFFFFFFFFu - kCipherOverhead)
        return false;
    MachineKey key;
    if (!key.Load())
        return false;
    std::vector<BYTE> out(size_t{length} + kCipherOverhead);
    // Goes in as the room in out and comes back as the size that out is then cut to.
    DWORD out_bytes = static_cast<DWORD>(out.size());
    if (SealWithKey(key.bytes.data(), plain, length, out.data(), &out_bytes, nullptr) != kCipherOk)
        return false;
    out.resize(out_bytes);
    // Assigned only after everything has succeeded, so a failed call leaves the caller's vector as
    // it was.
    sealed = std::move(out);
    return true;
}

bool OpenForMachine(const BYTE* sealed, DWORD length, kv::SecureBuffer<BYTE>& plain) {
    // Keeps the subtraction below from wrapping; a length of exactly kCipherOverhead passes and
    // stands for an empty text.
    if (length < kCipherOverhead)
        return false;
    MachineKey key;
    if (!key.Load())
        return false;
    kv::SecureBuffer<BYTE> bytes(length - kCipherOverhead);
    DWORD plain_bytes = static_cast<DWORD>(bytes.size());
    if (OpenWithKey(key.bytes.data(), sealed, length, bytes.data(), &plain_bytes) != kCipherOk ||
        plain_bytes != bytes.size())
        return false;
    plain = std::move(bytes);
    return true;
}

}  // namespace utilsdll
