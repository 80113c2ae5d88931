# The warnings every build of the tree compiles with (pc, host32, host and the
# clang-built fuzz and PowerPC programs), and WARNINGS_AS_ERRORS, which makes
# each of them fail the build. `make test` (CI) turns it on.
option(WARNINGS_AS_ERRORS "Fail the build on any compiler warning" OFF)

# -Wnon-virtual-dtor is a C++ warning: gcc warns when given it for a C source.
set(CLANG_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
set(WARNING_FLAGS -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(WARNINGS_AS_ERRORS)
    list(APPEND CLANG_WARNING_FLAGS -Werror)
    list(APPEND WARNING_FLAGS -Werror)
endif()

# Every target of every folder (CMake's own; custom commands name CLANG_WARNING_FLAGS).
add_compile_options(${WARNING_FLAGS})
