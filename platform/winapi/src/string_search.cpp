// StrStrIW: the first place where one wide string occurs in another, comparing without regard to
// case (code unit by code unit, by simple case folding).
#include "case_mapping.h"
#include "winapi/winapi.h"

using kvwin::FoldUnit;

extern "C" {

PWSTR StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch) {
    if (pszFirst == nullptr || pszSrch == nullptr || pszSrch[0] == u'\0')
        return nullptr;
    for (PCWSTR start = pszFirst; *start != u'\0'; ++start) {
        size_t i = 0;
        while (pszSrch[i] != u'\0' && start[i] != u'\0' &&
               FoldUnit(start[i]) == FoldUnit(pszSrch[i]))
            ++i;
        if (pszSrch[i] == u'\0')
            return const_cast<PWSTR>(start);
        if (start[i] == u'\0')
            return nullptr;  // the rest is shorter than what is searched for
    }
    return nullptr;
}

}  // extern "C"
