# Build-wide flags and the helpers every folder uses to declare its targets.

set(QUORZ_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Locks are annotated (lib/dp's Mutex and Guard): clang checks their use.
  list(APPEND QUORZ_WARNINGS $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()

if(QUORZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QUORZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORZ_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Folder names to leave out of the build (a developer convenience while a
# component is being rewritten).
set(QUORZ_SKIP_DIRS "" CACHE STRING "Folder names to leave out of the build")

# Adds every child folder of PARENT (a full path) that has a CMakeLists.txt,
# so that a new component only needs its own folder.
function(quorz_add_children parent)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${parent}/*)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST QUORZ_SKIP_DIRS)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Adds DIR (relative to the current folder) when it has a CMakeLists.txt of
# its own, else each of its child folders.
function(quorz_add_child_dirs dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    return()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  else()
    quorz_add_children(${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endif()
endfunction()

# quorz_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# A GoogleTest program registered with ctest as one test per test case.
function(quorz_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QUORZ_TSAN AND NOT "concurrency" IN_LIST A_LABELS)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORZ_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
endfunction()

# quorz_add_fuzz(NAME SOURCES src... [LIBS lib...] [RUNS n])
# A libFuzzer target, run under ctest for a bounded number of runs. Inputs kept
# in fuzz/corpus/NAME are replayed first.
function(quorz_add_fuzz name)
  cmake_parse_arguments(A "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUORZ_FUZZ)
    return()
  endif()
  if(NOT A_RUNS)
    set(A_RUNS ${QUORZ_FUZZ_RUNS})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORZ_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(EXISTS ${seeds})
    list(APPEND dirs ${seeds})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${name} -runs=${A_RUNS} -seed=1 -max_len=4096 -print_final_stats=1 ${dirs})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 1200)
endfunction()

# quorz_add_benchmark(NAME SOURCES src... [LIBS lib...])
function(quorz_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORZ_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# quorz_add_nif(NAME SOURCES src... [LIBS lib...] [DEFINITIONS def...]
#               [MODULE module] [OUTPUT_DIR dir])
# A native-function library for the Erlang VM, built as MODULE.so (MODULE is
# NAME unless given) without the "lib" prefix so that erlang:load_nif/2 finds
# it by module name. Its stub module MODULE.erl (beside the sources) is
# compiled into the same folder (OUTPUT_DIR, the current binary folder unless
# given) by the target NAME_beam, so `erl -pa` on that folder loads both. In a sanitized
# build the VM has to preload the shared sanitizer runtime; tests get the
# needed environment from QUORZ_ERL_ENV.
function(quorz_add_nif name)
  cmake_parse_arguments(A "" "MODULE;OUTPUT_DIR" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT A_MODULE)
    set(A_MODULE ${name})
  endif()
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${A_MODULE}
                                           CXX_VISIBILITY_PRESET hidden
                                           C_VISIBILITY_PRESET hidden
                                           LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIR})
  target_include_directories(${name} SYSTEM PRIVATE ${ERLANG_NIF_INCLUDE_DIR})
  target_compile_options(${name} PRIVATE ${QUORZ_WARNINGS})
  target_compile_definitions(${name} PRIVATE ${A_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(QUORZ_SANITIZE)
    target_link_options(${name} PRIVATE -shared-libasan)
  endif()
  quorz_erlc(${name}_beam ${A_OUTPUT_DIR} ${A_MODULE})
  add_dependencies(${name} ${name}_beam)
endfunction()

# quorz_erlc(TARGET OUT_DIR module...)
# Compiles module.erl files of the current source folder into OUT_DIR; the
# target TARGET (built by default) stands for all of them.
function(quorz_erlc target out_dir)
  set(beams)
  foreach(mod ${ARGN})
    set(beam ${out_dir}/${mod}.beam)
    add_custom_command(OUTPUT ${beam}
                       COMMAND ${ERLANG_ERLC} -o ${out_dir} ${CMAKE_CURRENT_SOURCE_DIR}/${mod}.erl
                       DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${mod}.erl
                       COMMENT "Compiling ${mod}.erl")
    list(APPEND beams ${beam})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${beams})
endfunction()

# quorz_add_eunit(PREFIX NIF nif MODULES mod... [LABELS l...] [TIMEOUT s])
# Compiles the EUnit modules and registers each one whose name ends in
# "_tests" as the ctest test PREFIX.mod, run in a real VM with the NIF
# library and its stub module loaded. Not registered in ThreadSanitizer
# builds: the VM cannot load a library built for that runtime.
function(quorz_add_eunit prefix)
  cmake_parse_arguments(A "" "NIF;TIMEOUT" "MODULES;LABELS" ${ARGN})
  if(QUORZ_TSAN OR NOT TARGET ${A_NIF})
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  quorz_erlc(${prefix}_test_beams ${CMAKE_CURRENT_BINARY_DIR} ${A_MODULES})
  add_dependencies(${prefix}_test_beams ${A_NIF})
  foreach(mod ${A_MODULES})
    if(NOT mod MATCHES "_tests$")
      continue()
    endif()
    add_test(NAME ${prefix}.${mod}
             COMMAND ${ERLANG_ERL} -noshell -pa $<TARGET_FILE_DIR:${A_NIF}>
                     -pa ${CMAKE_CURRENT_BINARY_DIR}
                     -eval "case eunit:test(${mod}, [verbose]) of ok -> halt(0)$<SEMICOLON> _ -> halt(1) end."
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${prefix}.${mod} PROPERTIES ENVIRONMENT "${QUORZ_ERL_ENV}"
                         LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  endforeach()
endfunction()

# Environment for running `erl` with sanitized native-function libraries.
set(QUORZ_ERL_ENV "")
if(QUORZ_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QUORZ_ERL_ENV "LD_PRELOAD=${asan_rt}"
      "ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
