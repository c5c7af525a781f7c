/*
 * Puts a fixed phrase before the status number, so that a status without a phrase of its own can
 * still be told apart by its number.
 */
#include "registry_status.h"

namespace kvtool {

namespace {

const char* Words(LSTATUS status) {
    switch (status) {
        case ERROR_FILE_NOT_FOUND:
            return "it does not exist";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_BAD_PATHNAME:
            return "not a key path the registry takes";
        case ERROR_BUSY:
            return "the registry store is locked by another process";
        case ERROR_BADDB:
            return "the registry store is damaged or not a registry store";
        case ERROR_CANTOPEN:
            return "the registry store cannot be opened";
        case ERROR_CANTWRITE:
            return "the registry store is read only";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        // ERROR_SUCCESS would end up here too, so the text fits only a status already known to be
        // a failure.
        default:
            return "the registry failed";
    }
}

}  // namespace

std::string RegistryStatusText(LSTATUS status) {
    return std::string(Words(status)) + " (error " + std::to_string(status) + ")";
}

}  // namespace kvtool
