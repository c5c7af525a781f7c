# Read after the platform files when cross-compiling with cmake/mingw-w64-x86_64.cmake: DLLs
# carry their plain names, as Windows programs expect.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
