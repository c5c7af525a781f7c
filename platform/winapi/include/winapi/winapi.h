// The subset of the Win32 API that the configuration module and the utility library call, for
// Linux. Declarations are written from Microsoft's public documentation; the registry behind them
// is kept in one SQLite file (see winapi/store.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KV_WINAPI_BUILD)
// Matters when the library is built with hidden default visibility: functions marked with it stay
// callable from outside. Code that includes the header without KV_WINAPI_BUILD gets an empty
// macro.
#define KV_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define KV_WINAPI_EXPORT
#endif

#define WINAPI
#define APIENTRY

// ---- basic types (LP64 Linux: LONG and DWORD are 32-bit as on Windows) ----
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t QWORD;
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef char CHAR;
// 16 bits wide, unlike wchar_t, which has 32 bits on Linux. Literals passed to the W functions
// must be written u"..." because L"..." has the wrong type.
typedef char16_t WCHAR;
typedef LONG LSTATUS;
// Pointer-sized, so an integer can pass through it into a handle type, as the predefined keys
// below do.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A distinct pointer type, so C++ rejects a plain HANDLE where a key is expected. A value may also
// be one of the predefined constants below, which are numbers and no addresses: compare with those
// before following the pointer.
typedef struct KvRegKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// One 64-bit count in two halves, (high << 32) | low: high 1 and low 0 make 4294967296. The struct
// is only 4-byte aligned, so combine the halves instead of casting its address to a 64-bit
// pointer.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---- predefined keys ----
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
// The u suffix makes the widening to 64 bits zero-extend, giving 0x0000000080000001. A signed
// constant would sign-extend to 0xFFFFFFFF80000001 and compare unequal.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

// ---- access rights ----
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
// The read and write sets share this one bit, so it can't tell a reader from a writer.
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#define SYNCHRONIZE 0x00100000u
#define MAXIMUM_ALLOWED 0x02000000u
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
// 0x20000 | 0x2 | 0x4. KEY_READ & KEY_WRITE is 0x20000, not 0, so a test for write access must
// look at KEY_SET_VALUE or KEY_CREATE_SUB_KEY.
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
// 0xF0000 plus the six key rights 0x01 to 0x20. SYNCHRONIZE and the two WOW64 bits lie outside it.
#define KEY_ALL_ACCESS 0xF003Fu

// ---- value types ----
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
// Same number as REG_DWORD, so a switch that has a case for both names does not compile.
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// ---- key creation ----
#define REG_OPTION_RESERVED 0x0u
// Zero, so it can't be tested with &; a key is non-volatile when the REG_OPTION_VOLATILE bit is
// clear.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

// ---- result codes ----
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DATA 13L
#define ERROR_WRITE_FAULT 29L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
// The code page conversions set this when the text exceeds a non-zero capacity. They convert into
// a temporary string first, so the caller's buffer is left untouched.
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOACCESS 998L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_KEY_DELETED 1018L
#define ERROR_BADDB 1009L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L

// ---- code pages ----
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
// The conversions refuse this page with ERROR_INVALID_PARAMETER.
#define CP_UTF7 65000u
// Passing this value is stricter than passing CP_ACP, even where the ANSI code page is UTF-8: the
// composition flags and a default character are then errors instead of being ignored.
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x1u
#define MB_COMPOSITE 0x2u
#define MB_USEGLYPHCHARS 0x4u
// Makes ill-formed UTF-8 fail with ERROR_NO_UNICODE_TRANSLATION instead of becoming U+FFFD. It
// changes nothing for 1252, where each byte maps to a character.
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_NO_BEST_FIT_CHARS 0x400u
#define WC_ERR_INVALID_CHARS 0x80u

// ---- registry ----
KV_WINAPI_EXPORT LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                       REGSAM samDesired, PHKEY phkResult);
// The const applies to the lpSecurityAttributes pointer itself, not to the structure it points to.
KV_WINAPI_EXPORT LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved,
                                         LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                                         const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                         PHKEY phkResult, LPDWORD lpdwDisposition);
KV_WINAPI_EXPORT LSTATUS RegCloseKey(HKEY hKey);
KV_WINAPI_EXPORT LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
KV_WINAPI_EXPORT LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved,
                                        DWORD dwType, const BYTE* lpData, DWORD cbData);
KV_WINAPI_EXPORT LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
KV_WINAPI_EXPORT LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
KV_WINAPI_EXPORT LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// The cch parameter counts UTF-16 units and the cb parameter counts bytes: "abc" with its
// terminator is 4 units but 8 bytes.
KV_WINAPI_EXPORT LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                       LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData);
KV_WINAPI_EXPORT LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                       LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                       PFILETIME lpftLastWriteTime);
KV_WINAPI_EXPORT LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass,
                                          LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                          LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                          LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                          LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                          PFILETIME lpftLastWriteTime);

// ---- shell light-weight functions ----
KV_WINAPI_EXPORT LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey);
// Compares unit by unit through simple case folding, so a match is as long as the search text and
// "ß" does not match "ss".
KV_WINAPI_EXPORT PWSTR StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch);

// ---- code pages ----
KV_WINAPI_EXPORT UINT GetACP(void);
// A length of -1 converts the terminator too; an explicit length adds none. The UTF-8 bytes C3 A9
// give 1 unit with length 2, and 2 units with -1 when a zero byte follows. Empty input is refused,
// so a result of 0 means failure.
KV_WINAPI_EXPORT int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                         int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
// For 1252 each unit is converted alone, so a surrogate pair becomes two default characters, and
// only the first byte of lpDefaultChar is used. lpUsedDefaultChar is written only after success.
KV_WINAPI_EXPORT int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                         int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                         LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---- errors and processes ----
KV_WINAPI_EXPORT DWORD GetLastError(void);
// The conversions call this only on failure, so an older code survives a successful call: check
// their result before reading GetLastError.
KV_WINAPI_EXPORT void SetLastError(DWORD dwErrCode);
KV_WINAPI_EXPORT DWORD GetCurrentProcessId(void);
KV_WINAPI_EXPORT BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);

#ifdef __cplusplus
}
#endif
