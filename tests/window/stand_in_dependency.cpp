// The library that the stand-in window module needs; a test leaves it out to make the module
// fail to load, as a missing WebKitGTK library would.
__attribute__((visibility("default"))) int standInDependency() { return 1; }
