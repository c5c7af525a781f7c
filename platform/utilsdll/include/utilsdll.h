// The client's shared utility library: registry helpers, value protection, the cipher, logging,
// the service pipe, component state and identity. Text is wide (UTF-16); boolean results are
// non-zero on success, except encrypt_buffer and decrypt_buffer, which return 0 on success.
#pragma once

#include <stdint.h>

#include "platform/win32.h"

#if defined(_WIN32)
#if defined(UTILSDLL_BUILD)
#define UTILSDLL_API __declspec(dllexport)
#else
#define UTILSDLL_API __declspec(dllimport)
#endif
#else
#define UTILSDLL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- keys ----
// Opens (reg_openkeyW) or opens-or-creates (reg_createkeyW) path below root, for reading and
// writing. Null when that cannot be done.
UTILSDLL_API HKEY reg_openkeyW(HKEY root, const WCHAR* path);
UTILSDLL_API HKEY reg_createkeyW(HKEY root, const WCHAR* path);
UTILSDLL_API void reg_closekeyW(HKEY key);

// ---- reading; every buffer handed out is released with reg_free ----
// Plain text of a REG_SZ or REG_EXPAND_SZ value, also when it is stored protected.
UTILSDLL_API BOOL reg_getstringW(HKEY key, const WCHAR* name, WCHAR** text, DWORD reserved);
// The raw bytes of a REG_MULTI_SZ value (its strings, each zero-terminated, closed by an empty
// one) and their count.
UTILSDLL_API BOOL reg_getmultistringW(HKEY key, const WCHAR* name, WCHAR** data, DWORD* bytes);
UTILSDLL_API BOOL reg_getbinaryW(HKEY key, const WCHAR* name, BYTE** data, DWORD* bytes);
UTILSDLL_API BOOL reg_getDWORDW(HKEY key, const WCHAR* name, DWORD* value);
// Overwrites the buffer with zeros before releasing it (it may hold a protected value's text).
UTILSDLL_API void reg_free(void* buffer);

// ---- writing ----
UTILSDLL_API BOOL reg_setstringW(HKEY key, const WCHAR* name, const WCHAR* text);
// Stores text protected under the machine's key (see reg_is_encrypted_valueW): a REG_SZ whose
// stored form does not depend on the value's name or key.
UTILSDLL_API BOOL reg_setstring_encW(HKEY key, const WCHAR* name, const WCHAR* text);
UTILSDLL_API BOOL reg_setDWORDW(HKEY key, const WCHAR* name, DWORD value);
// data: zero-terminated strings closed by an empty one (a double zero).
UTILSDLL_API BOOL reg_setmultistringW(HKEY key, const WCHAR* name, const WCHAR* data);
UTILSDLL_API BOOL reg_setbinaryW(HKEY key, const WCHAR* name, const BYTE* data, DWORD bytes);

// ---- listing ----
UTILSDLL_API BOOL reg_getvaluecount(HKEY key, DWORD* count, DWORD reserved);
UTILSDLL_API BOOL reg_getsubkeycount(HKEY key, DWORD* count, DWORD reserved);
// capacity in characters, terminating zero included; a name that does not fit fails.
UTILSDLL_API BOOL reg_getvaluenamebyindexW(HKEY key, DWORD index, WCHAR* name, DWORD capacity);
UTILSDLL_API BOOL reg_getsubkeynamebyindexW(HKEY key, DWORD index, WCHAR* name, DWORD capacity);

// ---- tests ----
UTILSDLL_API BOOL reg_valueexistsbykeyW(HKEY key, const WCHAR* name);
UTILSDLL_API BOOL reg_is_encrypted_valueW(HKEY key, const WCHAR* name);

// ---- removal ----
UTILSDLL_API BOOL reg_removevalueW(HKEY key, const WCHAR* name);
UTILSDLL_API BOOL reg_removesubkeyrecursiveW(HKEY root, const WCHAR* path);

// ---- walking a tree ----
// Called for the start key (with the start path) and for every key below it (the start path,
// a backslash and the subkey names joined by backslashes), parents before children. The
// callback returns non-zero to go on. TRUE when the whole tree was visited, FALSE when the
// callback stopped the walk.
typedef BOOL (*reg_walk_callback)(HKEY key, const WCHAR* path, void* context);
UTILSDLL_API BOOL reg_walk2W(HKEY key, const WCHAR* path, reg_walk_callback callback,
                             void* context);

// ---- cipher: AES-256-GCM, key from PBKDF2-HMAC-SHA256 of the password's UTF-16LE bytes ----
// output = 12-byte nonce, ciphertext, 16-byte tag (28 bytes more than the input). *out_len
// carries the capacity in and the number of bytes written out, and is left alone on failure.
// 0 on success; non-zero for a null or empty password, a wrong password, damaged data or a too
// small output area.
UTILSDLL_API int32_t encrypt_buffer(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                                    const WCHAR* password);
UTILSDLL_API int32_t decrypt_buffer(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                                    const WCHAR* password);

// ---- hexadecimal ----
// hex: length characters of hexadecimal digits; *out_len carries the capacity in bytes in and
// the number of bytes written out. FALSE, with nothing written, for an odd length, a character
// that is not a digit, or a capacity below length / 2.
UTILSDLL_API BOOL hex2bin(const WCHAR* hex, DWORD length, BYTE* out, DWORD* out_len);
// Upper-case digits; *count carries the capacity in characters (terminating zero included) in
// and the number of digits written out. FALSE, with nothing written, below 2 * length + 1.
UTILSDLL_API BOOL bin2hexT(const BYTE* data, DWORD length, WCHAR* text, DWORD* count);

// ---- logging; a null handle is accepted everywhere and writes nothing ----
typedef void* LOG_HANDLE;
UTILSDLL_API LOG_HANDLE log_initialize(const WCHAR* name);
UTILSDLL_API void log_deinitialize(LOG_HANDLE handle);
// format as wide printf (%s takes a wide string).
UTILSDLL_API void log_debug_fmt(LOG_HANDLE handle, const WCHAR* format, ...);
UTILSDLL_API void LogW(DWORD id, DWORD level, const WCHAR* key, const WCHAR* value);

// ---- the service pipe ----
UTILSDLL_API BOOL MsgPipe_PostMessage(const WCHAR* pipe_name, DWORD message, DWORD code,
                                      DWORD session, ULONG_PTR arg1, DWORD arg2);

// ---- components and client state ----
UTILSDLL_API BOOL IsComponentInstalled(DWORD id);
UTILSDLL_API DWORD IsComponentEnabled(DWORD id);
UTILSDLL_API BOOL cfg_get_tallowin_guid(WCHAR** text);
UTILSDLL_API DWORD cfg_get_lookwell_enabled(void);
UTILSDLL_API BOOL cfg_set_lookwell_enabled(DWORD enabled);
UTILSDLL_API BOOL cfg_is_registered_to_plr(void);
UTILSDLL_API void cfg_moderate_av_wf_configuration(DWORD reserved);

// ---- identity ----
// capacity in characters, not counting the terminating zero.
UTILSDLL_API BOOL GenerateUID2W(WCHAR* buffer, DWORD capacity);
// buffer of 260 characters; empty (and FALSE) when nobody is logged on.
UTILSDLL_API BOOL GetLoggedUsername(WCHAR* buffer, DWORD flag, void* reserved);

#ifdef __cplusplus
}
#endif
