/* The consumer program in C, as the client's C programs use the installed library: given a
 * scratch folder, it writes a gateway-list document there and imports a file that is not there,
 * and checks both results. Exit status 0 when both are as the header says. */
#include <kvconfigd.h>

#include <stdio.h>
#include <string.h>

/* The UTF-16 form of an ASCII text, in a buffer of size units. */
static void Widen(const char* ascii, kv_wchar* wide, size_t size) {
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < size; ++i)
        wide[i] = (kv_wchar)(unsigned char)ascii[i];
    wide[i] = 0;
}

static int FileHolds(const char* path, const char* text) {
    static char bytes[65536];
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    size_t got = fread(bytes, 1, sizeof bytes - 1, file);
    fclose(file);
    bytes[got] = '\0';
    return strstr(bytes, text) != NULL;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kvconfigd_consumer_c FOLDER\n");
        return 64;
    }
    const char* list = "GW-1:gw-hq:_:10.0.0.1:8013:default";
    char list_file[4096], missing_file[4096];
    snprintf(list_file, sizeof list_file, "%s/gateways.xml", argv[1]);
    snprintf(missing_file, sizeof missing_file, "%s/no-such-file.xml", argv[1]);
    kv_wchar wide_list_file[4096], wide_list[256], wide_missing[4096];
    Widen(list_file, wide_list_file, 4096);
    Widen(list, wide_list, 256);
    Widen(missing_file, wide_missing, 4096);

    int32_t exported = ExportPLRList(wide_list_file, wide_list);
    int32_t imported = ImportFromXml(wide_missing, NULL, NULL, NULL);
    printf("C consumer: ExportPLRList %d, ImportFromXml %d\n", (int)exported, (int)imported);
    if (exported != 0 || !FileHolds(list_file, list)) {
        fprintf(stderr, "C consumer: the gateway-list document was not written\n");
        return 1;
    }
    if (imported != 2) {
        fprintf(stderr, "C consumer: a missing file must give 2\n");
        return 1;
    }
    return 0;
}
