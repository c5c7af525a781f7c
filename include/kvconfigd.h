/* kvconfigd: moves the endpoint-control settings of the client between the registry and XML
 * configuration files. Text arguments are zero-terminated UTF-16 strings. */
#ifndef KVCONFIGD_H
#define KVCONFIGD_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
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

/* Appends the endpoint_control section to the configuration file at path.
 * 0: written, or nothing to export; -1: the file could not be saved. */
KVCONFIGD_API int32_t ExportToXml(const kv_wchar* path, const kv_wchar* reserved,
                                  const kv_wchar* password);

/* Applies the configuration file at path to the registry and notifies the service.
 * 0: loaded and applied; 2: the file could not be loaded. After an import that met an invalid
 * setting, the calling thread's last error is 87. */
KVCONFIGD_API int32_t ImportFromXml(const kv_wchar* path, const kv_wchar* reserved1,
                                    const kv_wchar* password, const kv_wchar* reserved2);

/* Writes a gateway-list document holding list. 0: written; -1: not written. */
KVCONFIGD_API int32_t ExportPLRList(const kv_wchar* path, const kv_wchar* list);

/* Runs a named operation ("export-install", "save_credentials", "import_plr_list",
 * "plr_import", "import_plrip_config", "import_installer_config",
 * "import_installer_config+ca"). */
KVCONFIGD_API int32_t AdvancedOp(const kv_wchar* text, const kv_wchar* operation,
                                 const kv_wchar* number, const kv_wchar* password);

#ifndef _WIN32
/* The calling thread's last error, as GetLastError gives it on Windows. */
KVCONFIGD_API uint32_t KvGetLastError(void);
/* Sets the calling thread's last error, as SetLastError does on Windows. */
KVCONFIGD_API void KvSetLastError(uint32_t code);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVCONFIGD_H */
