# Finds the Erlang VM, its native-function header and the ei library.
#   ERLANG_ERL, ERLANG_ERLC, ERLANG_ESCRIPT     programs
#   ERLANG_NIF_INCLUDE_DIR                      folder of erl_nif.h
#   Erlang::ei                                  imported static library ei

find_program(ERLANG_ERL erl)
find_program(ERLANG_ERLC erlc)
find_program(ERLANG_ESCRIPT escript)

if(ERLANG_ERL)
  execute_process(
    COMMAND ${ERLANG_ERL} -noshell -eval
            "io:format(\"~s;~s\", [code:root_dir(), code:lib_dir(erl_interface)]), halt()."
    OUTPUT_VARIABLE erl_dirs OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(GET erl_dirs 0 ERLANG_ROOT_DIR)
  list(GET erl_dirs 1 ERLANG_EI_DIR)
endif()

find_path(ERLANG_NIF_INCLUDE_DIR erl_nif.h HINTS ${ERLANG_ROOT_DIR}/usr/include)
find_path(ERLANG_EI_INCLUDE_DIR ei.h HINTS ${ERLANG_EI_DIR}/include)
find_library(ERLANG_EI_LIBRARY NAMES libei.a ei HINTS ${ERLANG_EI_DIR}/lib)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Erlang REQUIRED_VARS ERLANG_ERL ERLANG_ERLC ERLANG_ESCRIPT
                                  ERLANG_NIF_INCLUDE_DIR ERLANG_EI_INCLUDE_DIR ERLANG_EI_LIBRARY)

if(Erlang_FOUND AND NOT TARGET Erlang::ei)
  add_library(Erlang::ei STATIC IMPORTED)
  set_target_properties(Erlang::ei PROPERTIES IMPORTED_LOCATION ${ERLANG_EI_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${ERLANG_EI_INCLUDE_DIR})
endif()
