/* kvconfigd: moves the endpoint-control settings of the client between the registry and XML
 * configuration files. docs/API.md is the full reference, with an example per function.
 *
 * Text: every text argument is a zero-terminated UTF-16 string of kv_wchar (wchar_t on
 * Windows, char16_t elsewhere). The library reads its arguments during the call only: it keeps
 * no pointer to them, never changes or frees them, and hands out nothing the caller must free.
 *
 * Paths are converted to the system's ANSI code page before a file is opened (on Linux the
 * locale's code set, or KVCONFIG_ACP): a path holding a character that code page lacks does not
 * name the file. Imports, and exports reading the caller's file, do not load a file larger than
 * KVCONFIG_MAX_FILE_MB (default 128 MiB), nested deeper than 256 elements, with more than 256
 * attributes on one element or with an element path longer than 4096 characters.
 *
 * Passwords key the protected texts ("EncX ...") of configuration files. Any text is accepted;
 * only its first 127 characters count, and null and "" both mean no password. The library copies
 * the password into one process-wide slot for the call and overwrites that slot with zeros
 * before the call returns, on every path: no password outlives the call.
 *
 * Calls: every function runs to completion on the caller's thread. One process-wide lock
 * serialises the calls: calls from several threads at once run one after another (AdvancedOp
 * "export-install" takes it again for its ExportToXml). On Linux every call that touches the
 * registry runs in one transaction of the registry store: it lands whole or not at all, also
 * when the process dies, and the change notice of an import is sent only after it landed. On
 * Windows the real registry has no such transaction: a call that stops half way leaves what it
 * wrote so far.
 *
 * State between calls: the mode flags that AdvancedOp switches on, and the flag that an import
 * met an invalid setting, stay set until the library is unloaded (see each function).
 *
 * Last error: ImportFromXml and the import words of AdvancedOp set the calling thread's last
 * error (GetLastError on Windows, KvGetLastError on Linux) to 87 (ERROR_INVALID_PARAMETER) when
 * an import of this process met an invalid setting; otherwise they, and every other AdvancedOp
 * word, leave it as the caller set it. ExportToXml and ExportPLRList report nothing through it
 * and may leave any value there (on Windows the file calls they make set it).
 *
 * On Windows this header includes only <stddef.h> and <stdint.h>; a caller that wants
 * GetLastError includes <windows.h> itself. The DLL exports the four functions ExportToXml,
 * ImportFromXml, ExportPLRList and AdvancedOp and nothing else. */
#ifndef KVCONFIGD_H
#define KVCONFIGD_H

#include <stdint.h>

#ifdef _WIN32
#include <stddef.h>
typedef wchar_t kv_wchar;
#if defined(KVCONFIGD_BUILD)
/* The DLL exports what src/entry/kvconfigd.def lists: the four functions below, no more. */
#define KVCONFIGD_API
#else
#define KVCONFIGD_API __declspec(dllimport)
#endif
#else
#ifdef __cplusplus
typedef char16_t kv_wchar;
#else
#include <uchar.h>
typedef char16_t kv_wchar;
#endif
#define KVCONFIGD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ExportToXml: appends an endpoint_control section, built from the registry, as the last child
 * of the root element of the configuration file at path, and saves the file in place.
 *
 * path      the configuration file another component has written. A missing or empty file (or
 *           one holding only white space, after a UTF-8 byte order mark or none) is created
 *           holding the section alone. The file is read with the import's loader and limits,
 *           its white space kept; a file that is not a regular file (a folder, FIFO or device),
 *           cannot be read, is over a limit, is not well-formed or has no root element is left
 *           as it was, -1. Null: nothing is done, -1.
 * reserved  not read; pass null.
 * password  keys the protected texts written ("EncX ..."). Null or "": secret elements are
 *           left out and protected registry strings are written without their data.
 *
 * Returns 0 when the section was written, and also when the endpoint-control component is not
 * installed (components\10 "installed" is 0 or missing): the file is then not touched, not even
 * created. Returns -1 when the file was not saved (it is then as it was, unless a save in place
 * failed half way), or when the registry store could not be used (Linux: held by another
 * process for more than the 10 s busy wait; the file is as it was, and the log says why).
 *
 * The save replaces the file atomically (a temporary file beside it, flushed and renamed over
 * it) when it is an ordinary file with one link in a folder the caller may write, and its owner,
 * group and mode (Windows: its security and attributes) can be kept; otherwise (a hard-linked
 * file, a read-only folder) it is rewritten in place. A symbolic link stays a link: its target
 * is saved. Reads the registry only and sends no notice; a refused or failed file writes one
 * log line "Could not load|save PATH: STEP: REASON.". After an AdvancedOp "export-install",
 * until the next AdvancedOp call of the process, this export runs as an installer export (the
 * three registry subtrees auth_users, mgscert_list and Host_Verification included). */
KVCONFIGD_API int32_t ExportToXml(const kv_wchar* path, const kv_wchar* reserved,
                                  const kv_wchar* password);

/* ImportFromXml: applies the endpoint_control section of the configuration file at path to the
 * registry (settings, lists, compliance rules, and the subtrees auth_users, mgscert_list and
 * Host_Verification, each replaced whole when the file holds it), then sends the change notice
 * (code 8, or 26 after a gateway import word of AdvancedOp in this process) to the service.
 *
 * path       the file to import. Null or "": not loaded, 2.
 * reserved1  not read; pass null.
 * password   decodes the file's protected texts. Null or "", or the wrong password: a protected
 *            element text that does not decode is stored as it stands in the file (the
 *            "EncX ..." text itself), and a registry subtree holding a protected value that
 *            does not decode is not imported (its key stays as it was). The call still
 *            returns 0: check the file first when that matters (kvconfig check names each
 *            such text; kvconfig import refuses the file, exit 65, unless --allow-undecoded).
 * reserved2  not read; pass null.
 *
 * Returns 0 when the file was loaded and applied; a file without an endpoint_control section
 * is applied as an empty one (0, and the notice is sent). Returns 2 when the file could not be
 * read or parsed, or is over a limit (nothing is written, no notice; a log line names the path,
 * step and reason), and when what the import wrote did not land (Linux: the store refused the
 * commit or stayed busy; nothing landed). A protected registry string whose plain text is
 * already the stored one is not rewritten, so importing the same file twice changes nothing.
 *
 * Last error: 87 when this import, or any earlier import of the process, met an invalid
 * setting (an enabled element other than "0" or "1"): the flag is never cleared while the
 * library stays loaded, and the result stays 0. Otherwise the last error is left as the caller
 * set it, also when the result is 2.
 *
 * Opens the log for the call (KVCONFIG_LOG_FILE, else KV_CONFIGD.log: on Linux beside the
 * store) and writes its diagnostic lines there (a file that does not load, an invalid
 * enabled, a notice folder refused). Runs in the modes that earlier AdvancedOp import words of
 * this process switched on. */
KVCONFIGD_API int32_t ImportFromXml(const kv_wchar* path, const kv_wchar* reserved1,
                                    const kv_wchar* password, const kv_wchar* reserved2);

/* ExportPLRList: writes a new gateway-list document at path: the root tallowin_configuration
 * holding partial_configuration 1 and an endpoint_control section with plr_list, the list
 * text as one CDATA section. A file already at path is replaced: atomically when it is an
 * ordinary single-link file in a writable folder whose owner, group and mode can be kept, in
 * place otherwise (a FIFO, a device, a hard link, a read-only folder); a symbolic link stays.
 *
 * path  the document to write; its ANSI form must be 1 to 260 bytes long. Null: -1.
 * list  the gateway list, entries separated by ";" (each "id:name:_:address:port:..."); it
 *       is written as it is, unchecked. Null is an empty list. A list holding "]]>" is refused.
 *
 * Returns 0 when the document was written, -1 when not (a refused path or list, or a failed
 * save: an older file replaced atomically is then as it was; one written in place holds what
 * was written). A refusal or failed save writes one log line with the path, step and reason.
 * Touches neither the registry nor the password slot or the mode flags; it takes the
 * process-wide lock but no transaction, so a busy registry store does not stop it. */
KVCONFIGD_API int32_t ExportPLRList(const kv_wchar* path, const kv_wchar* list);

/* AdvancedOp: runs the operation named by the word operation (compared whole, letter case
 * significant) on text:
 *
 *   "export-install"             the export of ExportToXml into the file named by text, as an
 *                                installer export (subtrees included). Returns 0, also when
 *                                the file was not written.
 *   "save_credentials"           text is "first;second[;third]" (a lone "_" as first stands
 *                                for an empty field; runs of ";" make no empty field; more
 *                                fields are ignored): stores "first\nsecond\nthird" encrypted
 *                                under the machine's identifier as the logged-on user's value
 *                                in KV_ESNAC\Auth. Returns 0, also when nothing was stored
 *                                (fewer than two fields, nobody logged on, no KV_ESNAC key).
 *   "import_plr_list"            the import of ImportFromXml on the file named by text.
 *   "plr_import"                 the same as a gateway import (notice code 26).
 *   "import_plrip_config"        the same as a gateway-address import.
 *   "import_installer_config"    the same as an installer import.
 *   "import_installer_config+ca" the same as "import_installer_config".
 *   any other word, or null      nothing; returns 0.
 *
 * text      a path, or the credential text; null is taken as "".
 * operation the word. Null: nothing is done, 0.
 * number    not read; pass a decimal text such as "0", or null.
 * password  as for ExportToXml and ImportFromXml; null: none.
 *
 * The import words return what ImportFromXml returns (0 or 2) and set the last error as it
 * does; unlike ImportFromXml they do not run the utility library's post-import adjustment.
 * Every other word leaves the last error as the caller set it. When the registry store cannot
 * be used (Linux: busy for more than 10 s) nothing is done: the import words return 2, the
 * others 0, and the installer-export mode is still assigned.
 *
 * The modes stay: every call assigns the installer-export mode (on for "export-install", off
 * for every other word, unknown ones included); the gateway, gateway-address and installer
 * import modes are only ever switched on, and every later import of the process (ImportFromXml
 * too) runs with them until the library is unloaded. Every call opens the log for its run;
 * the credential text is never logged and every copy of it is wiped. */
KVCONFIGD_API int32_t AdvancedOp(const kv_wchar* text, const kv_wchar* operation,
                                 const kv_wchar* number, const kv_wchar* password);

#ifndef _WIN32
/* KvGetLastError (Linux only; not exported by the Windows DLL, where GetLastError serves):
 * the calling thread's last error, as GetLastError gives it on Windows. Each thread has its
 * own; a new thread starts with 0. */
KVCONFIGD_API uint32_t KvGetLastError(void);

/* KvSetLastError (Linux only; not exported by the Windows DLL, where SetLastError serves):
 * sets the calling thread's last error, as SetLastError does on Windows. A caller sets it to 0
 * before an import to tell 87 from an earlier value. */
KVCONFIGD_API void KvSetLastError(uint32_t code);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVCONFIGD_H */
