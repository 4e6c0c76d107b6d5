# Built on Linux only.
# The window module: GTK and WebKitGTK behind app/window.h, built as tarnwick-window.so beside
# the executable, which loads it at run time. Only its entry point is exported, and it must
# not lean on symbols of the program that loads it.
add_library(tarnwick-window MODULE window_gtk/window_gtk.cpp)
target_include_directories(tarnwick-window PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tarnwick-window PRIVATE tarnwick_icons PkgConfig::GTK)
target_link_options(tarnwick-window PRIVATE -Wl,-z,defs)
set_target_properties(tarnwick-window PROPERTIES
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
