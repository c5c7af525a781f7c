/*
 * Moves whole files between disk and memory, and reports a failure as false with the system's
 * error text in reason. Plain reading and writing use stdio; files that must be new and temporary
 * copies use descriptors, through small per-platform wrappers under one write loop. InputFile
 * passes an ordinary path straight on, but reads a one-time source whole, writes it to a temporary
 * file and points its path there until the destructor removes it. Windows error codes become errno
 * values on the way.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/unique_handle.h"

namespace kvtool {

namespace {

using File = platform::UniqueFile;

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
    File in(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    size_t got;
    // fread gives 0 both at the end of the data and on an error; ferror tells them apart
    // afterwards. After an error bytes keeps what was read before it.
    while ((got = std::fread(chunk, 1, sizeof chunk, in.Get())) > 0)
        bytes.append(chunk, got);
    if (std::ferror(in.Get())) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& reason) {
    File out(path == "-" ? stdout : std::fopen(path.c_str(), "wb"));
    if (!out) {
        reason = std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.Get()) == bytes.size();
    // The flush stands left of && so that it runs even after a short fwrite, and it brings out
    // errors that buffering held back, such as a full disk. The fclose below keeps the same order.
    written = std::fflush(out.Get()) == 0 && written;
    if (out.Get() != stdout)
        written = std::fclose(out.Release()) == 0 && written;
    if (!written) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

#ifdef _WIN32
// _O_EXCL makes the check and the creation one step: a file already there fails with EEXIST and
// stays untouched, which CreateNewFile relies on. _O_BINARY keeps line ends as they are.
int OpenNew(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int WriteSome(int fd, const char* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int CloseFile(int fd) {
    return _close(fd);
}
#else
int OpenNew(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
ssize_t WriteSome(int fd, const char* data, size_t size) {
    return write(fd, data, size);
}
int CloseFile(int fd) {
    return close(fd);
}
#endif

// A write may take fewer bytes than asked, so the loop goes on from there: if 4 of 10 bytes were
// taken, the next call gets the last 6. An interrupted call is repeated; a result of 0 is a
// failure, so the loop can't spin.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = WriteSome(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

#ifdef _WIN32
// The security of a new file that only this process's user may open, whatever the folder it is
// made in passes on to new files (a temporary folder may let others read them).
class PrivateSecurity {
public:
    // Fills the structures behind Attributes(). They point into one another, m_attributes to
    // m_descriptor and that to m_list, so the object must stay in place until the file is created.
    bool Make() {
        platform::UniqueHandle token;
        HANDLE raw = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
            return false;
        token.Reset(raw);
        DWORD needed = 0;
        // With no buffer this call is expected to fail; it is made for the size, which varies with
        // the user's SID.
        GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
        m_user.resize(needed);
        if (needed == 0 ||
            !GetTokenInformation(token.Get(), TokenUser, m_user.data(), needed, &needed))
            return false;
        PSID user = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
        // Room for the list's single entry: a SID of 28 bytes gives 8 + 12 + 28 = 48, a little
        // more than needed, as the entry's 12 already count the SID's first 4.
        m_list.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
        PACL list = reinterpret_cast<PACL>(m_list.data());
        if (!InitializeAcl(list, static_cast<DWORD>(m_list.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) ||
            !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, list, FALSE) ||
            !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return true;
    }
    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    std::vector<unsigned char> m_user;  // TOKEN_USER
    std::vector<unsigned char> m_list;  // ACL
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        default:
            return EIO;
    }
}
#endif

// A new file of this user's only, in the temporary folder; its path in path.
int OpenTemporary(std::string& path) {
#ifdef _WIN32
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    PrivateSecurity security;
    DWORD got = GetTempPathA(sizeof folder, folder);
    if (got == 0 || got > MAX_PATH || !security.Make()) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    // The file is made with its access list, so that no one else can open it even for a moment;
    // a name GetTempFileNameA gives with a number of its own is not made by it.
    const UINT start = GetTickCount() ^ (GetCurrentProcessId() << 4);
    for (UINT attempt = 0; attempt < 100; ++attempt) {
        // The low bit is forced on so that the number is never 0, which would make
        // GetTempFileNameA choose a number and create the file itself. With start 0 the first
        // tries are 1, 7919 and 15839.
        const UINT unique = ((start + attempt * 7919u) & 0xFFFFu) | 1u;
        if (GetTempFileNameA(folder, "kvc", unique, name) == 0)
            break;
        HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path = name;
            // On success the descriptor owns the handle, and closing it closes both. On failure
            // the handle must be closed here, and the empty file removed.
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                CloseHandle(file);
                DeleteFileA(name);
            }
            return fd;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    errno = ErrnoOf(GetLastError());
    return -1;
#else
    const char* temp = std::getenv("TMPDIR");
    path =
        std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/.kvconfig-stdin-XXXXXX";
    return mkstemp(&path[0]);
#endif
}

}  // namespace

bool CreateNewFile(const std::string& path, const std::string& bytes, bool& existed,
                   std::string& reason) {
    existed = false;
    int fd = OpenNew(path);
    if (fd < 0) {
        existed = errno == EEXIST;
        reason = std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, bytes);
    int error = errno;
    written = CloseFile(fd) == 0 && written;
    if (!written) {
        reason = std::strerror(error != 0 ? error : errno);
        // OpenNew succeeded, so this call made the file, and removing the incomplete result can't
        // destroy an older one.
        std::remove(path.c_str());
    }
    return written;
}

InputFile::~InputFile() {
    if (m_temporary)
        std::remove(m_path.c_str());
}

bool InputFile::Open(const std::string& argument, std::string& reason) {
    m_name = argument == "-" ? std::string("standard input") : argument;
    m_path = argument;
    // A FIFO or a device gives its data once: the tool and the library both read a copy.
    struct stat st;
    // When stat fails, once stays false and Open succeeds with the path unchecked, so a missing
    // file shows up only when the path is used. A directory is passed on likewise.
    const bool once =
        argument == "-" || (stat(argument.c_str(), &st) == 0 && (st.st_mode & S_IFMT) != S_IFREG &&
                            (st.st_mode & S_IFMT) != S_IFDIR);
    if (!once)
        return true;
    std::string bytes;
    if (!ReadWholeFile(argument, bytes, reason))
        return false;
    int fd = OpenTemporary(m_path);
    if (fd < 0) {
        reason = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    // Set as soon as the file exists and before it is written, so that the destructor also removes
    // a copy whose writing failed.
    m_temporary = true;
    bool written = WriteAll(fd, bytes);
    written = CloseFile(fd) == 0 && written;
    if (!written)
        reason = std::string("cannot write a temporary file: ") + std::strerror(errno);
    return written;
}

}  // namespace kvtool
