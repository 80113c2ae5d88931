# GoogleTest from Debian's source package, built once per hosted build:
# gtest_host(_main) natively, gtest32(_main) with -m32 and the sanitizers of host32.
set(GTEST_SRC /usr/src/googletest)
if(NOT EXISTS ${GTEST_SRC}/googletest/src/gtest-all.cc)
    message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SRC} (Debian package googletest)")
endif()

function(gtest_flavour suffix)
    set(inc ${GTEST_SRC}/googletest/include ${GTEST_SRC}/googletest
            ${GTEST_SRC}/googlemock/include ${GTEST_SRC}/googlemock)
    add_library(gtest${suffix} STATIC
        ${GTEST_SRC}/googletest/src/gtest-all.cc ${GTEST_SRC}/googlemock/src/gmock-all.cc)
    target_include_directories(gtest${suffix} SYSTEM PUBLIC ${inc})
    target_compile_options(gtest${suffix} PUBLIC ${ARGN} ${SANITIZE_FLAGS})
    target_link_options(gtest${suffix} PUBLIC ${ARGN} ${SANITIZE_FLAGS})
    target_link_libraries(gtest${suffix} PUBLIC pthread)
    add_library(gtest${suffix}_main STATIC ${GTEST_SRC}/googletest/src/gtest_main.cc)
    target_link_libraries(gtest${suffix}_main PUBLIC gtest${suffix})
endfunction()

gtest_flavour(_host)
gtest_flavour(32 -m32)
