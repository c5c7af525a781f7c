// The notice on Windows: one message written to the service's named pipe, waiting a moment for
// its one instance when another writer holds it.
#ifdef _WIN32
#include "notice_sender.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace kvtest {

std::string NoticeAddress(const std::string&) {
    return "\\\\.\\pipe\\TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
}

bool SendNotice(const std::string& address, const std::string& bytes) {
    const std::wstring name = kvtest_windows::Wide(address.c_str());
    for (int attempt = 0; attempt < 50; ++attempt) {
        platform::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe) {
            if (GetLastError() != ERROR_PIPE_BUSY)
                return false;
            WaitNamedPipeW(name.c_str(), 200);
            continue;
        }
        DWORD written = 0;
        return WriteFile(pipe.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    }
    return false;
}

bool NoticeAddressLeft(const std::string&) {
    return false;
}

}  // namespace kvtest
#endif
