# Third-party libraries, all from Debian's packages (and, for the Windows
# build's zstd, the sources vendored by the setup script).
include(GoogleTest)

if(WIN32)
  set(mingw_root /usr/x86_64-w64-mingw32)
  # corvanthiel_delay_<dll>: the import library of a Windows DLL that the
  # program loads at its first call into it instead of at its start (a
  # delay-import library made by dlltool from every function of MinGW's
  # import library). Under Wine, loading winhttp, ole32 and their own imports
  # with the program costs the window's first frame several milliseconds.
  function(corvanthiel_delay_import dll)
    set(dir ${CMAKE_BINARY_DIR}/delay-import)
    set(def ${dir}/${dll}.def)
    set(lib ${dir}/lib${dll}_delay.a)
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND ${CMAKE_NM} ${mingw_root}/lib/lib${dll}.a OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    # Functions only: each has a code thunk (T) beside its import slot (I).
    string(REGEX MATCHALL " I __imp_[A-Za-z0-9_]+" slots "${symbols}")
    list(TRANSFORM slots REPLACE "^ I __imp_" "")
    string(REGEX MATCHALL " T [A-Za-z0-9_]+" thunks "${symbols}")
    list(TRANSFORM thunks REPLACE "^ T " "")
    set(functions)
    foreach(f IN LISTS slots)
      if(f IN_LIST thunks)
        list(APPEND functions ${f})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES functions)
    list(SORT functions)
    list(JOIN functions "\n" exports)
    file(WRITE ${def}.new "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
    if(NOT EXISTS ${lib} OR ${def} IS_NEWER_THAN ${lib})
      execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    add_library(corvanthiel_delay_${dll} STATIC IMPORTED GLOBAL)
    set_target_properties(corvanthiel_delay_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
  endfunction()
  foreach(dll winhttp ole32 ws2_32)
    corvanthiel_delay_import(${dll})
  endforeach()
  add_library(corvanthiel_gcrypt INTERFACE)
  target_include_directories(corvanthiel_gcrypt SYSTEM INTERFACE ${mingw_root}/include)
  target_link_libraries(corvanthiel_gcrypt INTERFACE ${mingw_root}/lib/libgcrypt.a
                        ${mingw_root}/lib/libgpg-error.a corvanthiel_delay_ws2_32)
  # nlohmann/json is header-only: reuse Debian's headers through a folder that
  # holds nothing else, so no Linux header leaks into the Windows build.
  set(json_dir ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${json_dir})
  file(CREATE_LINK /usr/include/nlohmann ${json_dir}/nlohmann SYMBOLIC)
  add_library(corvanthiel_json INTERFACE)
  target_include_directories(corvanthiel_json SYSTEM INTERFACE ${json_dir})
  # Zstandard decoding from the upstream sources vendored through npm
  # (third_party/, installed by scripts/setup.sh): only the decoder is built.
  set(zstd_dir ${PROJECT_SOURCE_DIR}/third_party/node_modules/zstd-napi/deps/zstd/lib)
  if(NOT EXISTS ${zstd_dir}/zstd.h)
    message(FATAL_ERROR "zstd sources missing in ${zstd_dir}: run scripts/setup.sh")
  endif()
  enable_language(ASM)
  file(GLOB zstd_sources CONFIGURE_DEPENDS ${zstd_dir}/common/*.c ${zstd_dir}/decompress/*.c)
  add_library(corvanthiel_zstd STATIC ${zstd_sources} ${zstd_dir}/decompress/huf_decompress_amd64.S)
  target_include_directories(corvanthiel_zstd SYSTEM PUBLIC ${zstd_dir})
  # Third-party code: keep its warnings out of ours.
  target_compile_options(corvanthiel_zstd PRIVATE -w)
  if(CORVANTHIEL_TESTS)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11+ defines the GTest:: aliases itself.
    foreach(lib gtest gtest_main gmock)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(corvanthiel_gcrypt INTERFACE)
  target_link_libraries(corvanthiel_gcrypt INTERFACE PkgConfig::GCRYPT)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(corvanthiel_zstd INTERFACE)
  target_link_libraries(corvanthiel_zstd INTERFACE PkgConfig::ZSTD)
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(corvanthiel_json INTERFACE)
  target_link_libraries(corvanthiel_json INTERFACE nlohmann_json::nlohmann_json)
  find_package(Threads REQUIRED)
  find_package(CURL REQUIRED)
  if(CORVANTHIEL_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(CORVANTHIEL_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()
