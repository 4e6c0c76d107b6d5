# The window host's embedded files: the application icon in every size the desktop draws it.
set(WINDOW_EXTRA_SOURCES "")
foreach(size 16 24 32 48 64 128 256)
  set(embedded ${CMAKE_BINARY_DIR}/embedded_icon_${size}.cpp)
  embed_file(${CMAKE_SOURCE_DIR}/resources/tarnwick-${size}.png appIconPng${size} ${embedded})
  list(APPEND WINDOW_EXTRA_SOURCES ${embedded})
endforeach()
