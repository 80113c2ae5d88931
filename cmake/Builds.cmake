# The three builds of the tree, as target helpers:
#   pc      freestanding i386: boot images and relocatable modules (pc_objects, pc_image, pc_module)
#   host32  -m32 Linux: the PROM-side sources as ordinary programs for tests (host32_library, host32_test)
#   host    native: the rack programs, tools and their tests (host_test)

set(PC_FLAGS
    -m32 -march=i586 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
    -nostdlib -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-use-cxa-atexit -fcheck-new -fno-builtin
    -fno-tree-loop-distribute-patterns
    -mno-mmx -mno-sse -O2 -g -Wall -Wextra)
set(HOST32_FLAGS -m32 -g -O1 -Wall -Wextra -fcheck-new)
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
                OUTPUT_VARIABLE PC_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(LD_PROGRAM ld REQUIRED)

# pc_objects(name SOURCES ... [DEFINES ...] [INCLUDES ...]): freestanding i386 objects.
function(pc_objects name)
    cmake_parse_arguments(A "" "" "SOURCES;DEFINES;INCLUDES" ${ARGN})
    add_library(${name} OBJECT ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${PC_FLAGS})
    target_compile_definitions(${name} PRIVATE PROM_BUILD_PC ${A_DEFINES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
endfunction()

# pc_image(name SCRIPT linker-script [ENTRY symbol] OBJECTS object-libraries...): an ELF image linked by ld.
function(pc_image name)
    cmake_parse_arguments(A "" "SCRIPT;ENTRY" "OBJECTS" ${ARGN})
    set(objs "")
    foreach(lib ${A_OBJECTS})
        list(APPEND objs $<TARGET_OBJECTS:${lib}>)
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(entry "")
    if(A_ENTRY)
        set(entry -e ${A_ENTRY})
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${LD_PROGRAM} -m elf_i386 -nostdlib -z max-page-size=0x1000 -z noexecstack
                --no-warn-rwx-segments -T ${A_SCRIPT} ${entry} -Map ${out}.map -o ${out} ${objs} ${PC_LIBGCC}
        DEPENDS ${A_OBJECTS} ${objs} ${A_SCRIPT}
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_image ALL DEPENDS ${out})
    set_property(GLOBAL PROPERTY PC_IMAGE_${name} ${out})
endfunction()

# pc_module(name SOURCE file [DEFINES ...] [INCLUDES ...]): one freestanding i386 relocatable
# object module (ld -r) from one source, written to <binary dir>/modules/<name>.o.
function(pc_module name)
    cmake_parse_arguments(A "" "SOURCE" "DEFINES;INCLUDES" ${ARGN})
    pc_objects(${name}_module_objects SOURCES ${A_SOURCE} DEFINES ${A_DEFINES} INCLUDES ${A_INCLUDES})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/modules/${name}.o)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/modules
        COMMAND ${LD_PROGRAM} -r -m elf_i386 -o ${out} $<TARGET_OBJECTS:${name}_module_objects>
        DEPENDS ${name}_module_objects $<TARGET_OBJECTS:${name}_module_objects>
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_module ALL DEPENDS ${out})
    set_property(GLOBAL PROPERTY PC_MODULE_${name} ${out})
endfunction()

# host32_library(name SOURCES ... [DEFINES ...] [LIBS ...]): the PROM-side sources built -m32, sanitized.
function(host32_library name)
    cmake_parse_arguments(A "" "" "SOURCES;DEFINES;LIBS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_compile_options(${name} PUBLIC ${HOST32_FLAGS} ${SANITIZE_FLAGS})
    target_link_options(${name} PUBLIC -m32 ${SANITIZE_FLAGS})
    target_compile_definitions(${name} PUBLIC PROM_BUILD_HOSTED ${A_DEFINES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(A_LIBS)
        target_link_libraries(${name} PUBLIC ${A_LIBS})
    endif()
endfunction()

# host32_test(name SOURCES ... LIBS ...): a GoogleTest program in the host32 build, label unit.
function(host32_test name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE ${HOST32_FLAGS} ${SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE -m32 ${SANITIZE_FLAGS})
    target_compile_definitions(${name} PRIVATE PROM_BUILD_HOSTED ${A_DEFINES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_LIBS} gtest32_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# host_test(name SOURCES ... LIBS ...): a GoogleTest program in the native build, label unit.
function(host_test name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -g -Wall -Wextra ${SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE ${SANITIZE_FLAGS})
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_host_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# e2e_test(name COMMAND ... [TIMEOUT s]): a scenario across programs, label e2e.
function(e2e_test name)
    cmake_parse_arguments(A "" "TIMEOUT" "COMMAND" ${ARGN})
    add_test(NAME ${name} COMMAND ${A_COMMAND})
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${A_TIMEOUT})
endfunction()
