/* c-caller: a C program that uses the installed kvconfigd as a client program does.
 *
 *   c-caller CONFIG SKELETON [PASSWORD_FILE]
 *
 * Imports the configuration file CONFIG, reads the last error back, writes a configuration
 * skeleton to SKELETON and runs the installer export into it. The password for protected texts
 * is the first line of PASSWORD_FILE (none without it). Exit status 0 when the import returned
 * 0 and SKELETON holds an endpoint_control section. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kvconfigd.h>

#ifdef _WIN32
#include <windows.h> /* GetLastError, SetLastError: kvconfigd.h does not pull them in */
#define TEXT_OF(s) L##s
static uint32_t last_error(void) { return GetLastError(); }
static void set_last_error(uint32_t code) { SetLastError(code); }
#else
#include <locale.h>
#define TEXT_OF(s) u##s
static uint32_t last_error(void) { return KvGetLastError(); }
static void set_last_error(uint32_t code) { KvSetLastError(code); }
#endif

/* text (the system's multibyte encoding) as a new zero-terminated kv_wchar string; NULL when it
 * does not convert. The caller frees it. */
static kv_wchar* widen(const char* text) {
    size_t length = strlen(text);
    kv_wchar* wide = calloc(length + 1, sizeof *wide); /* never more units than bytes */
    if (wide == NULL)
        return NULL;
#ifdef _WIN32
    if (length > 0 && MultiByteToWideChar(CP_ACP, 0, text, (int)length, wide, (int)length) == 0) {
        free(wide);
        return NULL;
    }
#else
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t in = 0, out = 0;
    while (in < length) {
        size_t used = mbrtoc16(&wide[out], text + in, length - in, &state);
        if (used == (size_t)-1 || used == (size_t)-2) {
            free(wide);
            return NULL;
        }
        out++;
        if (used != (size_t)-3) /* -3: the second half of a surrogate pair, no byte used */
            in += used;
    }
#endif
    return wide;
}

/* Overwrites a secret before it is released. */
static void wipe(void* secret, size_t bytes) {
    volatile unsigned char* p = secret;
    while (bytes-- > 0)
        *p++ = 0;
}

/* The first line of path, widened; NULL when there is none. */
static kv_wchar* read_password(const char* path) {
    char line[256];
    FILE* file = fopen(path, "r");
    if (file == NULL || fgets(line, sizeof line, file) == NULL) {
        if (file != NULL)
            fclose(file);
        return NULL;
    }
    fclose(file);
    line[strcspn(line, "\r\n")] = '\0';
    kv_wchar* password = widen(line);
    wipe(line, sizeof line);
    return password;
}

static int file_holds(const char* path, const char* text) {
    char buffer[65536];
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    size_t got = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[got] = '\0';
    return strstr(buffer, text) != NULL;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: c-caller CONFIG SKELETON [PASSWORD_FILE]\n");
        return 64;
    }
#ifndef _WIN32
    setlocale(LC_CTYPE, ""); /* mbrtoc16 reads the locale's encoding */
#endif
    kv_wchar* config = widen(argv[1]);
    kv_wchar* skeleton = widen(argv[2]);
    kv_wchar* password = argc == 4 ? read_password(argv[3]) : NULL;
    if (config == NULL || skeleton == NULL || (argc == 4 && password == NULL)) {
        fprintf(stderr, "c-caller: an argument or the password file does not convert\n");
        return 65;
    }

    /* Cleared first, so that 87 afterwards means this process met an invalid setting. */
    set_last_error(0);
    int32_t imported = ImportFromXml(config, NULL, password, NULL);
    printf("ImportFromXml: result %d, last error %u\n", (int)imported, (unsigned)last_error());

    FILE* file = fopen(argv[2], "wb");
    if (file == NULL) {
        perror(argv[2]);
        return 73;
    }
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
          "<tallowin_configuration>\n</tallowin_configuration>\n",
          file);
    fclose(file);
    /* The installer export returns 0 whether or not it wrote: the file says whether it did. */
    int32_t exported = AdvancedOp(skeleton, TEXT_OF("export-install"), TEXT_OF("0"), password);
    int written = file_holds(argv[2], "<endpoint_control>");
    printf("AdvancedOp export-install: result %d, last error %u, %s %s\n", (int)exported,
           (unsigned)last_error(), argv[2],
           written ? "holds an endpoint_control section" : "was not written");

    if (password != NULL) {
        size_t units = 0;
        while (password[units] != 0)
            units++;
        wipe(password, units * sizeof *password);
        free(password);
    }
    free(config);
    free(skeleton);
    return imported == 0 && written ? 0 : 1;
}
