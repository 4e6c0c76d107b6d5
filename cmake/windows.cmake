# The Windows build's dependencies. Debian has no MinGW builds of libcurl, RE2 or GTK, so the
# seam files use WinHTTP, Boost.Regex and WebView2 instead; Boost and nlohmann's JSON are
# header-only and zlib comes as libz-mingw-w64-dev.
#
# The headers of Boost and nlohmann are reached through a folder holding only links to them:
# adding the host's include folder itself would pull glibc's headers into a Windows build.
set(header_links ${CMAKE_BINARY_DIR}/header-links)
file(MAKE_DIRECTORY ${header_links})
foreach(dir boost nlohmann)
  if(NOT EXISTS ${header_links}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${header_links}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${header_links})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_links})

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# Windows 10 and later; the wide (UTF-16) forms of the Windows API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN BOOST_ALL_NO_LIB)
