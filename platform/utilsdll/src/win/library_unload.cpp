// What the library releases when a program unloads it (FreeLibrary). At process exit nothing is
// released: the system takes it all back, and other libraries may be gone already.
#include "crypto_primitives.h"
#include "machine_seal.h"
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        utilsdll::ReleaseMachineSeal();
        utilsdll::CloseCryptoProviders();
    }
    return TRUE;
}
