// StrStrIW: the first place where one wide string occurs in another, comparing without regard to
// case (code unit by code unit, by simple case folding).
#include "case_mapping.h"
#include "winapi/winapi.h"

extern "C" {

// The import searches its element path for dozens of patterns per element: the fold table is
// looked up directly, and only places whose first unit matches are compared further.
PWSTR StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch) {
    if (pszFirst == nullptr || pszSrch == nullptr || pszSrch[0] == u'\0')
        return nullptr;
    const char16_t* fold = kvwin::FoldMap();
    const char16_t head = fold[pszSrch[0]];
    for (PCWSTR start = pszFirst; *start != u'\0'; ++start) {
        if (fold[*start] != head)
            continue;
        size_t i = 1;
        while (pszSrch[i] != u'\0' && start[i] != u'\0' && fold[start[i]] == fold[pszSrch[i]])
            ++i;
        if (pszSrch[i] == u'\0')
            return const_cast<PWSTR>(start);
        if (start[i] == u'\0')
            return nullptr;  // the rest is shorter than what is searched for
    }
    return nullptr;
}

}  // extern "C"
