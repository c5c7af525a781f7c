#include "ansi_code_page.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <string>

namespace kvwin {

namespace {

// Upper case, without '-' and '_': "utf-8" and "UTF8" read the same.
std::string Normalized(const char* text) {
    std::string out;
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != '-' && *text != '_')
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*text))));
    }
    return out;
}

struct CodeSetName {
    const char* name;  // normalized
    UINT codePage;
};

const CodeSetName kCodeSets[] = {
    {"UTF8", CP_UTF8}, {"ISO88591", 1252},    {"ISO885915", 1252},
    {"CP1252", 1252},  {"WINDOWS1252", 1252}, {"LATIN1", 1252},
};

// A code set we know, else UTF-8 (also for the plain ASCII of the C locale).
UINT FromCodeSet(const std::string& codeSet) {
    for (const CodeSetName& entry : kCodeSets) {
        if (codeSet == entry.name)
            return entry.codePage;
    }
    return CP_UTF8;
}

// The code set part of a locale name such as "de_DE.ISO-8859-1@euro".
std::string CodeSetOfLocaleName(const char* name) {
    std::string text = name == nullptr ? "" : name;
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return "";
    return Normalized(text.substr(dot + 1, text.find('@', dot) - dot - 1).c_str());
}

UINT LocaleCodePage() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale != static_cast<locale_t>(0)) {
        UINT codePage = FromCodeSet(Normalized(nl_langinfo_l(CODESET, locale)));
        freelocale(locale);
        return codePage;
    }
    // The locale is not installed: read its name as the environment gives it.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return FromCodeSet(CodeSetOfLocaleName(value));
    }
    return CP_UTF8;
}

UINT DecideCodePage() {
    const char* named = getenv("KVCONFIG_ACP");
    if (named != nullptr) {
        UINT value = static_cast<UINT>(strtoul(named, nullptr, 10));
        if (value == 1252 || value == CP_UTF8)
            return value;
    }
    return LocaleCodePage();
}

}  // namespace

UINT AnsiCodePage() {
    static const UINT codePage = DecideCodePage();
    return codePage;
}

}  // namespace kvwin
