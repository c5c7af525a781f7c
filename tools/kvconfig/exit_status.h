// The tool's exit statuses. 0 to 3 report what the library returned; 64 and above are the tool's
// own failures (the numbers of sysexits.h, so that scripts can tell them apart).
#pragma once

namespace kvtool {

enum ExitStatus : int {
    kExitOk = 0,             // the call returned 0
    kExitFailed = 1,         // the call returned -1 (an export file could not be saved)
    kExitNotLoaded = 2,      // the call returned 2 (an import file could not be loaded)
    kExitInvalidValue = 3,   // an import returned 0 but left last error 87
    kExitWouldChange = 4,    // import --dry-run --exit-code: the import would change something
    kExitUsage = 64,         // bad arguments
    kExitDataError = 65,     // a .reg file or batch line that cannot be read
    kExitNoInput = 66,       // a file or registry key that does not exist or cannot be read
    kExitUnavailable = 69,   // a service of the system that is not there (notice socket)
    kExitCannotCreate = 73,  // an output file that cannot be written
    kExitIoError = 74,       // the registry store cannot be opened or written
    kExitTimedOut = 75,      // listen ended by its timeout before its count of notices
};

}  // namespace kvtool
