// The shared library's own translation unit: the exported functions come from the core archive,
// which the build links whole.
