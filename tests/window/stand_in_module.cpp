// A library in the window module's place that is not a window module: it loads (when the
// library it needs lies beside it) but has no entry point.
int standInDependency();

extern "C" __attribute__((visibility("default"))) int notTheWindowEntry() {
  return standInDependency();
}
