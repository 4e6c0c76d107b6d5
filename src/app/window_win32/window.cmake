# Built for Windows only.
# The Windows program: one static executable for the GUI subsystem with the window host linked
# in (WebView2 through our own COM declarations, webview2.cpp) and its resources: the icon in
# groups 1 and 32512, made from the same artwork as the Linux icons, the version block and the
# manifest.
find_program(ICOTOOL icotool REQUIRED)
set(icon_file ${CMAKE_BINARY_DIR}/tarnwick.ico)
set(icon_pngs "")
foreach(size 16 24 32 48 64 128)
  list(APPEND icon_pngs ${PROJECT_SOURCE_DIR}/resources/tarnwick-${size}.png)
endforeach()
set(icon_large ${PROJECT_SOURCE_DIR}/resources/tarnwick-256.png)
add_custom_command(
  OUTPUT ${icon_file}
  COMMAND ${ICOTOOL} -c -o ${icon_file} ${icon_pngs} --raw=${icon_large}
  DEPENDS ${icon_pngs} ${icon_large}
  VERBATIM)
add_custom_target(tarnwick_icon_file DEPENDS ${icon_file})

configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwick.rc.in ${CMAKE_BINARY_DIR}/tarnwick.rc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwick.manifest ${CMAKE_BINARY_DIR}/tarnwick.manifest
               COPYONLY)

add_library(tarnwick_window STATIC window_common.cpp window_win32/host_win32.cpp
                                   window_win32/webview2.cpp)
target_link_libraries(tarnwick_window PUBLIC tarnwick_store tarnwick_core ole32 shell32 user32
                                             advapi32)

add_executable(tarnwick WIN32 main.cpp ${CMAKE_BINARY_DIR}/tarnwick.rc)
add_dependencies(tarnwick tarnwick_icon_file)
set_source_files_properties(${CMAKE_BINARY_DIR}/tarnwick.rc PROPERTIES
  OBJECT_DEPENDS "${icon_file};${CMAKE_BINARY_DIR}/tarnwick.manifest")
target_link_libraries(tarnwick PRIVATE tarnwick_app tarnwick_window)
set_target_properties(tarnwick PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The zip users download: a folder with the program and a short README (CRLF line ends, as
# Notepad shows them everywhere).
set(zip_name tarnwick-${PROJECT_VERSION}-windows-x64)
set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/README.txt
               ${zip_stage}/${zip_name}/README.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/${zip_name}.zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnwick> ${zip_stage}/${zip_name}/tarnwick.exe
  COMMAND ${CMAKE_STRIP} ${zip_stage}/${zip_name}/tarnwick.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${zip_name}.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${zip_name}.zip --format=zip ${zip_name}
  WORKING_DIRECTORY ${zip_stage}
  DEPENDS tarnwick ${zip_stage}/${zip_name}/README.txt
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${CMAKE_BINARY_DIR}/${zip_name}.zip)
