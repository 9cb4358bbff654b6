# What the Windows build needs beyond the common settings. The window (WebView2) is not built here: the
# areas are the portable layers, the platform and the SSH file services.
set(KV_WIN_DEPS "" CACHE PATH "Prefix of the libraries built by scripts/windows-deps")
if(NOT IS_DIRECTORY "${KV_WIN_DEPS}/include/botan-2")
  message(FATAL_ERROR "KV_WIN_DEPS must name the prefix that scripts/windows-deps printed")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${KV_WIN_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${KV_WIN_DEPS})

set(kv_windows_areas src/support src/platform src/runtime src/sshkey src/vault_agent src/vault_desktop)
set(KV_BUILD_GUI OFF CACHE BOOL "" FORCE)

# Windows 10 and later; no winsock.h from windows.h, which would clash with Asio's winsock2.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
add_compile_options(-Werror)

# Every program in one folder, so that tests find the programs they start beside themselves.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Botan 2, static, under the name the Linux build's pkg-config gives it.
add_library(PkgConfig::BOTAN STATIC IMPORTED)
set_target_properties(PkgConfig::BOTAN PROPERTIES
  IMPORTED_LOCATION ${KV_WIN_DEPS}/lib/libbotan-2.a
  INTERFACE_INCLUDE_DIRECTORIES ${KV_WIN_DEPS}/include/botan-2
  INTERFACE_LINK_LIBRARIES "advapi32;bcrypt")

# Asio and nlohmann/json, header-only, copied beside the libraries.
include_directories(SYSTEM ${KV_WIN_DEPS}/include)

# The executable's resources: version, icon group 32512 and manifest.
configure_file(${PROJECT_SOURCE_DIR}/config/windows/kivlomar.rc.in ${CMAKE_BINARY_DIR}/kivlomar.rc @ONLY)
set(KV_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/kivlomar.rc)
function(kv_add_windows_resources target)
  target_sources(${target} PRIVATE ${KV_WINDOWS_RESOURCES})
  set_source_files_properties(${KV_WINDOWS_RESOURCES} PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/config/icons/icon.ico;${PROJECT_SOURCE_DIR}/config/windows/kivlomar.manifest")
endfunction()
