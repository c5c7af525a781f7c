// The change notice to the client's service: one message written to its named pipe.
#include <cstdint>
#include <string>

#include "environment.h"
#include "notice_bytes.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "utilsdll.h"

namespace {

constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";
// Names the pipe in place of the caller's; set and empty, no notice is posted (a dry run of the
// tool sets it so).
constexpr char16_t kNoticePipeVariable[] = u"KVCONFIG_NOTICE_PIPE";
constexpr DWORD kBusyWaitMs = 200;

// Only a local pipe name: CreateFileW would just as well open (and write into) a file.
bool IsPipeName(const std::u16string& name) {
    const size_t prefix = sizeof(kPipePrefix) / sizeof(char16_t) - 1;
    if (name.size() <= prefix || name.find(u'/', prefix) != std::u16string::npos)
        return false;
    for (size_t i = 0; i < prefix; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kPipePrefix[i])
            return false;
    }
    return name.find(u'\\', prefix) == std::u16string::npos;
}

// The pipe's client end; all instances busy: waits a moment once. Invalid when no one listens.
platform::UniqueHandle OpenPipe(const std::u16string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::UniqueHandle pipe(
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (pipe || GetLastError() != ERROR_PIPE_BUSY || attempt > 0)
            return pipe;
        if (!WaitNamedPipeW(reinterpret_cast<const wchar_t*>(name.c_str()), kBusyWaitMs))
            break;
    }
    return platform::UniqueHandle();
}

}  // namespace

extern "C" {

// The message, little-endian: u32 message, u32 code, u32 session, u64 arg1, u32 arg2, in one
// write, to the pipe KVCONFIG_NOTICE_PIPE names when it is set. FALSE when the name is not a
// local pipe's, or no one listens.
BOOL MsgPipe_PostMessage(const WCHAR* pipe_name, DWORD message, DWORD code, DWORD session,
                         ULONG_PTR arg1, DWORD arg2) {
    if (pipe_name == nullptr)
        return FALSE;
    std::u16string name = pipe_name;
    std::u16string chosen;
    if (utilsdll::ReadEnvironment(kNoticePipeVariable, chosen))
        name = chosen;
    if (!IsPipeName(name))
        return FALSE;
    uint8_t notice[utilsdll::kNoticeBytes];
    utilsdll::EncodeNotice(notice, message, code, session, arg1, arg2);

    platform::UniqueHandle pipe = OpenPipe(name);
    if (!pipe)
        return FALSE;
    DWORD written = 0;
    return WriteFile(pipe.Get(), notice, sizeof(notice), &written, nullptr) &&
                   written == sizeof(notice)
               ? TRUE
               : FALSE;
}

}  // extern "C"
