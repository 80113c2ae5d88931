# The three builds of the tree, as target helpers:
#   pc      freestanding i386: boot images and relocatable modules (pc_objects, pc_image, pc_module,
#           pc_object_module; koral_module lists what the module folder collects)
#   host32  -m32 Linux: the PROM-side sources as ordinary programs for tests (host32_library, host32_test)
#   host    native: the rack programs, tools and their tests (host_library, host_test)

set(PC_FLAGS
    -m32 -march=i586 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
    -nostdlib -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-use-cxa-atexit -fcheck-new -fno-builtin
    -fno-tree-loop-distribute-patterns
    -mno-mmx -mno-sse -O2 -g)
set(HOST32_FLAGS -m32 -g -O1 -fcheck-new)
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
# The native build's programs and libraries: optimised as the build type says.
# Their sanitized test flavours stay at -O1 whatever the build type, the level
# ASan is made for: readable stack traces at a bearable speed.
set(HOST_FLAGS -g)
set(HOST_SANITIZED_LEVEL -O1)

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

# pc_image(name SCRIPT linker-script [ENTRY symbol] [LINK_OPTIONS ld-options...] OBJECTS object-libraries...):
# an ELF image linked by ld.
function(pc_image name)
    cmake_parse_arguments(A "" "SCRIPT;ENTRY" "OBJECTS;LINK_OPTIONS" ${ARGN})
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
                --no-warn-rwx-segments -T ${A_SCRIPT} ${entry} ${A_LINK_OPTIONS} -Map ${out}.map -o ${out} ${objs} ${PC_LIBGCC}
        DEPENDS ${A_OBJECTS} ${objs} ${A_SCRIPT}
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_image ALL DEPENDS ${out})
    set_property(GLOBAL PROPERTY PC_IMAGE_${name} ${out})
endfunction()

# The multicast codec's modules (mcboot/codec), which minboot links as they are.
set(MCBOOT_CODEC_MODULES VexMulticastFrame VexMulticastMessage VexMulticastNumberSet WllaQuillonUdpMessage
    MultiCastBootDriver)

# The object libraries of a boot PROM image, variant netboot or minboot
# (the libraries themselves are defined in prom/, platform/pc and mcboot/).
function(prom_image_objects variant out)
    set(objects prom_kernel_${variant} prom_start_${variant} prom_kernel_drivers_${variant} prom_driverapi_${variant}
        prom_boot_${variant} prom_pcbios_${variant} prom_ether_${variant} prom_tulip_${variant} prom_eepro_${variant} prom_libc pc_multiboot_shim)
    if(variant STREQUAL minboot)
        list(APPEND objects net_linux_sockdrv_minboot)
        foreach(module ${MCBOOT_CODEC_MODULES})
            list(APPEND objects ${module}_module_objects)
        endforeach()
        list(APPEND objects mcboot_engine_minboot mcboot_transport_minboot)
    endif()
    set(${out} ${objects} PARENT_SCOPE)
endfunction()

# prom_image(name VARIANT netboot|minboot [STACK] [LINK_OPTIONS ld-options...] [OBJECTS extra-object-libraries...]):
# a boot PROM image for the emulated PC; STACK adds the variant's network stack (netboot: the
# BSD stack's cut objects; minboot: "Inet", "lo", UDP, TCP and their commands);
# extra objects (test scenarios) come last.
function(prom_image name)
    cmake_parse_arguments(A "STACK" "VARIANT" "OBJECTS;LINK_OPTIONS" ${ARGN})
    prom_image_objects(${A_VARIANT} objects)
    if(A_STACK AND A_VARIANT STREQUAL minboot)
        list(APPEND objects net_linux_inet_minboot)
    elseif(A_STACK)
        list(APPEND objects ${BSD_STACK_OBJECTS})
    endif()
    pc_image(${name} SCRIPT ${PROJECT_SOURCE_DIR}/prom/image/prom.ld ENTRY multiboot_entry
             LINK_OPTIONS ${A_LINK_OPTIONS} OBJECTS ${objects} ${A_OBJECTS})
endfunction()

# koral_module(name FILE path ORIGIN objects... SOURCES files... TARGET target [GROUP group]):
# enters a relocatable module of the KORAL side in the list that the module folder
# collects (modules/CMakeLists.txt): the module file, the objects it was made from
# (as the images link them), its sources, the target that builds it and, where its
# sources do not tell, its group of modules/groups.json.
function(koral_module name)
    cmake_parse_arguments(A "" "FILE;TARGET;GROUP" "ORIGIN;SOURCES" ${ARGN})
    get_property(known GLOBAL PROPERTY KORAL_MODULES)
    if(name IN_LIST known)
        message(FATAL_ERROR "two KORAL-side modules named ${name}")
    endif()
    set(sources "")
    foreach(source ${A_SOURCES})
        get_filename_component(source ${source} ABSOLUTE)
        file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
        list(APPEND sources ${source})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KORAL_MODULES ${name})
    set_property(GLOBAL PROPERTY KORAL_MODULE_FILE_${name} ${A_FILE})
    set_property(GLOBAL PROPERTY KORAL_MODULE_ORIGIN_${name} ${A_ORIGIN})
    set_property(GLOBAL PROPERTY KORAL_MODULE_SOURCES_${name} ${sources})
    set_property(GLOBAL PROPERTY KORAL_MODULE_TARGET_${name} ${A_TARGET})
    set_property(GLOBAL PROPERTY KORAL_MODULE_GROUP_${name} "${A_GROUP}")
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
    koral_module(${name} FILE ${out} ORIGIN $<TARGET_OBJECTS:${name}_module_objects> SOURCES ${A_SOURCE}
                 TARGET ${name}_module)
endfunction()

# pc_object_module(name LIBRARY object-library SOURCE file): the relocatable module
# (ld -r, <binary dir>/modules/<name>.o) of one source of an existing pc object
# library, made from the very object that library compiled: no second compile.
function(pc_object_module name)
    cmake_parse_arguments(A "" "LIBRARY;SOURCE" "" ${ARGN})
    get_filename_component(file ${A_SOURCE} NAME)
    string(REPLACE "." "\\." pattern "/${file}.o")
    set(object "$<FILTER:$<TARGET_OBJECTS:${A_LIBRARY}>,INCLUDE,${pattern}$>")
    set(out ${CMAKE_CURRENT_BINARY_DIR}/modules/${name}.o)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/modules
        COMMAND ${LD_PROGRAM} -r -m elf_i386 -o ${out} ${object}
        DEPENDS ${A_LIBRARY} ${object}
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_module ALL DEPENDS ${out})
    koral_module(${name} FILE ${out} ORIGIN ${object} SOURCES ${A_SOURCE} TARGET ${name}_module)
endfunction()

# pc_library_modules(object-library): pc_object_module for every source of the
# library, each module named after its source file (<name>_<library> where an
# earlier module has that name).
function(pc_library_modules library)
    get_target_property(sources ${library} SOURCES)
    get_target_property(dir ${library} SOURCE_DIR)
    foreach(source ${sources})
        get_filename_component(name ${source} NAME_WE)
        get_property(known GLOBAL PROPERTY KORAL_MODULES)
        if(name IN_LIST known)
            set(name ${name}_${library})
        endif()
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
        pc_object_module(${name} LIBRARY ${library} SOURCE ${source})
    endforeach()
endfunction()

# host32_library(name SOURCES ... [DEFINES ...] [LIBS ...]): the PROM-side sources built -m32, sanitized.
function(host32_library name)
    host32_target(${name} STATIC ${ARGN})
endfunction()

# host32_objects(name SOURCES ... [DEFINES ...] [LIBS ...]): the same as an object
# library: a program that links it takes every object, publish records included,
# whether anything names them or not. DEFINES reach the users too (a whole
# program built as one PROM variant).
function(host32_objects name)
    host32_target(${name} OBJECT ${ARGN})
endfunction()

# The library of host32_library and host32_objects, of the given kind.
function(host32_target name kind)
    cmake_parse_arguments(A "" "" "SOURCES;DEFINES;LIBS" ${ARGN})
    add_library(${name} ${kind} ${A_SOURCES})
    target_compile_options(${name} PUBLIC ${HOST32_FLAGS} ${SANITIZE_FLAGS})
    target_link_options(${name} PUBLIC -m32 ${SANITIZE_FLAGS})
    target_compile_definitions(${name} PUBLIC PROM_BUILD_HOSTED ${A_DEFINES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(A_LIBS)
        target_link_libraries(${name} PUBLIC ${A_LIBS})
    endif()
endfunction()

# oslib_hosted_archive(name SOURCES ... [LIBS ...]): KORAL-side sources as a host32
# archive whose run-time entries (allocation, release, console write, slots)
# are renamed to oslib's (oslib/HostedRuntime.syms), so in a test process they
# allocate and write through the test kernel as in a loaded image.
function(oslib_hosted_archive name)
    set(syms ${PROJECT_SOURCE_DIR}/oslib/HostedRuntime.syms)
    host32_library(${name} ${ARGN})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${syms} $<TARGET_FILE:${name}>
        VERBATIM)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${syms})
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
    target_compile_options(${name} PRIVATE -g ${SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE ${SANITIZE_FLAGS})
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_LIBS} gtest_host_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# host_library(name SOURCES ... [LIBS ...] [DEFINES ...]): a static library of the
# native build, and name_sanitized, the same sources with ASan/UBSan for tests.
# LIBS names other host_library targets; each flavour links the same flavour.
function(host_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
    foreach(flavour "" "_sanitized")
        set(target ${name}${flavour})
        add_library(${target} STATIC ${A_SOURCES})
        target_compile_options(${target} PRIVATE ${HOST_FLAGS})
        target_compile_definitions(${target} PRIVATE ${A_DEFINES})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        if(flavour)
            target_compile_options(${target} PRIVATE ${HOST_SANITIZED_LEVEL} PUBLIC ${SANITIZE_FLAGS})
            target_link_options(${target} PUBLIC ${SANITIZE_FLAGS})
        endif()
        foreach(lib ${A_LIBS})
            target_link_libraries(${target} PUBLIC ${lib}${flavour})
        endforeach()
    endforeach()
endfunction()

# Every fuzz target the build makes is listed in fuzz-targets/<name>, read by
# scripts/fuzz (`make fuzz`): the program, its seed folders, dictionary and
# longest input.
set(FUZZ_TARGET_LIST ${CMAKE_BINARY_DIR}/fuzz-targets)
file(REMOVE_RECURSE ${FUZZ_TARGET_LIST})

# fuzz_regression_test(name FUZZER program [DICT file] [SEEDS dir...] [MAX_LEN n] [RUNS n]
#                      [RUN_FLAGS option...]):
# the unit test <name>: the fuzz target run over its seeds (reproducers of past
# findings live among them) from a fresh empty corpus, with a fixed seed and a
# fixed number of runs, so two runs do the same work; and the target's entry
# in the list `make fuzz` reads. RUN_FLAGS are libFuzzer options of this
# run only (e.g. -use_cmp=0 where compared values change from run to run).
# Targets that take milliseconds an input set RUNS lower, so that each entry
# stays within seconds: the entries run one at a time (RESOURCE_LOCK fuzzer).
function(fuzz_regression_test name)
    cmake_parse_arguments(A "" "FUZZER;DICT;MAX_LEN;RUNS" "SEEDS;RUN_FLAGS" ${ARGN})
    if(NOT A_RUNS)
        set(A_RUNS 20000)
    endif()
    set(options -runs=${A_RUNS})
    if(A_DICT)
        list(APPEND options -dict=${A_DICT})
    endif()
    if(A_MAX_LEN)
        list(APPEND options -max_len=${A_MAX_LEN})
    endif()
    list(APPEND options ${A_RUN_FLAGS})
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-regression ${A_FUZZER} ${options} -- ${A_SEEDS})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 900 RESOURCE_LOCK fuzzer)
    string(JOIN " " seeds ${A_SEEDS})
    file(WRITE ${FUZZ_TARGET_LIST}/${name}
         "fuzzer=${A_FUZZER}\nseeds=${seeds}\ndict=${A_DICT}\nmax_len=${A_MAX_LEN}\n")
endfunction()

# libfuzzer_test(name SOURCES ... [DICT file] [SEEDS dir...] [FLAGS ...] [MAX_LEN n] [RUNS n]
#                [RUN_FLAGS option...]):
# a libFuzzer program (clang, ASan/UBSan, FLAGS added) from the sources named,
# built as <name>_fuzzer, and its regression test <name> (fuzz_regression_test).
# Nothing without clang++.
# The compiler command and flags every libFuzzer program shares. The program
# names no checkout path (the compiler runs in the source folder on relative
# paths), so a checkout anywhere builds the same bytes and a regression entry
# runs the same inputs.
find_program(CLANGXX clang++)
set(FUZZER_CXX ${PROJECT_SOURCE_DIR}/cmake/fuzzer-cxx ${PROJECT_SOURCE_DIR} ${CLANGXX})
set(FUZZER_FLAGS -g -O1 -fsanitize=fuzzer,address,undefined -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    ${CLANG_WARNING_FLAGS})

function(libfuzzer_test name)
    cmake_parse_arguments(A "" "DICT;MAX_LEN;RUNS" "SOURCES;SEEDS;FLAGS;RUN_FLAGS" ${ARGN})
    find_program(CLANGXX clang++)
    if(NOT CLANGXX)
        return()
    endif()
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
    add_custom_command(OUTPUT ${fuzzer}
        COMMAND ${FUZZER_CXX} -std=gnu++17 ${FUZZER_FLAGS}
                -fno-sanitize-recover=undefined ${A_FLAGS} -I${PROJECT_SOURCE_DIR} ${A_SOURCES} -o ${fuzzer}
        DEPENDS ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzzer-cxx VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${fuzzer})
    set(passed "")
    foreach(option DICT MAX_LEN RUNS)
        if(A_${option})
            list(APPEND passed ${option} ${A_${option}})
        endif()
    endforeach()
    fuzz_regression_test(${name} FUZZER ${fuzzer} SEEDS ${A_SEEDS} RUN_FLAGS ${A_RUN_FLAGS} ${passed})
endfunction()

find_program(TIMEOUT_PROGRAM timeout REQUIRED)

# e2e_test(name COMMAND ... [TIMEOUT s]): a scenario across programs, label e2e.
# A scenario that cannot run here (no root, no /dev/net/tun) exits 77: ctest
# counts it as not run, never as passed.
function(e2e_test name)
    cmake_parse_arguments(A "" "TIMEOUT" "COMMAND" ${ARGN})
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    # A run that overruns gets SIGTERM a minute before ctest's bound (a
    # third of it for short ones), so that its own teardown removes the
    # namespaces, sandboxes and programs it made; SIGKILL 30 s later.
    # ctest itself would end it with SIGKILL, which leaves them behind.
    if(A_TIMEOUT GREATER_EQUAL 180)
        math(EXPR own_bound "${A_TIMEOUT} - 60")
    else()
        math(EXPR own_bound "${A_TIMEOUT} * 2 / 3")
    endif()
    add_test(NAME ${name} COMMAND ${TIMEOUT_PROGRAM} --signal=TERM --kill-after=30 ${own_bound} ${A_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${A_TIMEOUT} SKIP_RETURN_CODE 77)
endfunction()

# unpaced_scenario(name cores): a scenario whose programs keep `cores` cores
# busy for its whole run (the rack unit's vigild and aux loops run unpaced).
# ctest counts the cores against -j, so emulator boots and stack scenarios
# beside it keep theirs, and one such scenario runs at a time.
function(unpaced_scenario name cores)
    set_tests_properties(${name} PROPERTIES PROCESSORS ${cores} RESOURCE_LOCK unpaced_rack_loops)
endfunction()

# Big-endian 32-bit PowerPC with clang against Debian's powerpc cross libraries
# (libc6-dev-powerpc-cross, libstdc++-12-dev-powerpc-cross), run under qemu-ppc.
set(PPC_SYSROOT /usr/powerpc-linux-gnu)
find_program(PPC_CLANGXX clang++)
find_program(PPC_LD_LLD ld.lld)
find_program(QEMU_PPC qemu-ppc)

# compile each source with the given flags into dir; the object list goes to out_var.
function(ppc_compile out_var dir)
    cmake_parse_arguments(A "" "" "SOURCES;FLAGS" ${ARGN})
    set(objs "")
    foreach(src ${A_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(base ${abs} NAME_WE)
        string(MD5 tag ${abs})
        string(SUBSTRING ${tag} 0 8 tag)
        set(obj ${dir}/${base}-${tag}.o)
        add_custom_command(OUTPUT ${obj}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${PPC_CLANGXX} ${A_FLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
            DEPENDS ${abs} DEPFILE ${obj}.d
            COMMAND_EXPAND_LISTS VERBATIM)
        list(APPEND objs ${obj})
    endforeach()
    set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

# ppc_test(name SOURCES ...): a GoogleTest program built for powerpc-linux-gnu,
# run under `qemu-ppc -L /usr/powerpc-linux-gnu`, label unit.
function(ppc_test name)
    cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
    set(flags --target=powerpc-linux-gnu -std=gnu++17 -O1 ${CLANG_WARNING_FLAGS} -Wno-unused-command-line-argument
        -I${PROJECT_SOURCE_DIR} -isystem ${GTEST_SRC}/googletest/include -I${GTEST_SRC}/googletest)
    ppc_compile(objs ${dir} FLAGS ${flags} SOURCES ${A_SOURCES}
        ${GTEST_SRC}/googletest/src/gtest-all.cc ${GTEST_SRC}/googletest/src/gtest_main.cc)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${PPC_CLANGXX} --target=powerpc-linux-gnu -B${PPC_SYSROOT}/lib -L${PPC_SYSROOT}/lib
                -Wl,--no-warn-rwx-segments -o ${out} ${objs} -lpthread
        DEPENDS ${objs} COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${out})
    add_test(NAME ${name} COMMAND ${QEMU_PPC} -L ${PPC_SYSROOT} ${out})
    set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# ppc860_objects(name SOURCES ...): freestanding MPC860 objects (clang, EABI,
# soft float), partly linked into ${name}.o as a build check.
function(ppc860_objects name)
    cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
    set(flags --target=powerpc-unknown-eabi -mcpu=860 -msoft-float -ffreestanding -fno-exceptions -fno-rtti
        -fno-threadsafe-statics -nostdlib -std=gnu++17 -O2 ${CLANG_WARNING_FLAGS} -Werror -I${PROJECT_SOURCE_DIR})
    ppc_compile(objs ${dir} FLAGS ${flags} SOURCES ${A_SOURCES})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
    add_custom_command(OUTPUT ${out}
        COMMAND ${PPC_LD_LLD} -r -o ${out} ${objs}
        DEPENDS ${objs} COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${out})
endfunction()

# bsd_stack_object(name SOURCES ... [OWNS tables...] [DEFINES ...]): one object of the
# BSD-derived stack, cut so that it shares no name with any other: its sources, a
# private copy of the stack library (BSD_STACK_LIBRARY, without the stubs of the
# export tables it OWNS, net/bsddrv/exports/<table>_stubs.cpp) and of the driver-kernel API
# (DRIVERAPI_PRIVATE_COPY), compiled with hidden visibility and without unique
# symbols, joined by `ld -r --force-group-allocation` and closed by
# `objcopy --localize-hidden`. Its publish record reaches the image through
# .init_array. Cut in both i386 builds:
#   <name>_cut_pc       an object library for pc images (prom_image OBJECTS)
#   <name>_cut_host32   the same for host32 programs (bsd_link_cut_objects)
# The cut file's path is the global property BSD_CUT_<name>_<build>; the stack's
# drivers (those not cut under a tests folder nor marked TEST) are listed in the
# global property BSD_STACK_DRIVERS and are KORAL-side modules (koral_module).
set(BSD_CUT_FLAGS -fvisibility=hidden -fno-gnu-unique)
function(bsd_stack_object name)
    cmake_parse_arguments(A "TEST" "" "SOURCES;OWNS;DEFINES" ${ARGN})
    set(library ${BSD_STACK_LIBRARY})
    foreach(table ${A_OWNS})
        list(REMOVE_ITEM library ${PROJECT_SOURCE_DIR}/net/bsddrv/exports/${table}_stubs.cpp)
    endforeach()
    set(sources ${A_SOURCES} ${library} ${DRIVERAPI_PRIVATE_COPY})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/cut)
    foreach(build pc host32)
        set(parts ${name}_cut_${build}_parts)
        add_library(${parts} OBJECT ${sources})
        target_include_directories(${parts} PRIVATE ${PROJECT_SOURCE_DIR})
        if(build STREQUAL pc)
            target_compile_options(${parts} PRIVATE ${PC_FLAGS} ${BSD_CUT_FLAGS})
            target_compile_definitions(${parts} PRIVATE PROM_BUILD_PC ${A_DEFINES})
        else()
            target_compile_options(${parts} PRIVATE ${HOST32_FLAGS} ${SANITIZE_FLAGS} ${BSD_CUT_FLAGS})
            target_compile_definitions(${parts} PRIVATE PROM_BUILD_HOSTED ${A_DEFINES})
        endif()
        set(out ${dir}/${name}-${build}.o)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${LD_PROGRAM} -r -m elf_i386 --force-group-allocation -o ${out}.joined $<TARGET_OBJECTS:${parts}>
            COMMAND objcopy --localize-hidden ${out}.joined ${out}
            DEPENDS ${parts} $<TARGET_OBJECTS:${parts}>
            COMMAND_EXPAND_LISTS VERBATIM)
        add_custom_target(${name}_cut_${build}_build ALL DEPENDS ${out})
        add_library(${name}_cut_${build} OBJECT IMPORTED GLOBAL)
        set_target_properties(${name}_cut_${build} PROPERTIES IMPORTED_OBJECTS ${out})
        add_dependencies(${name}_cut_${build} ${name}_cut_${build}_build)
        set_property(GLOBAL PROPERTY BSD_CUT_${name}_${build} ${out})
    endforeach()
    # The stack's drivers (not the test drivers: under a tests folder or marked
    # TEST) are KORAL-side modules as cut.
    if(NOT A_TEST AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests(/|$)")
        set_property(GLOBAL APPEND PROPERTY BSD_STACK_DRIVERS ${name})
        koral_module(${name} FILE ${dir}/${name}-pc.o ORIGIN ${dir}/${name}-pc.o SOURCES ${A_SOURCES}
                     TARGET ${name}_cut_pc_build GROUP stack)
    endif()
endfunction()

# bsd_link_cut_objects(target names...): links the host32 cut objects into a
# program; a name given twice links that object twice.
function(bsd_link_cut_objects target)
    set(seen "")
    foreach(name ${ARGN})
        get_property(path GLOBAL PROPERTY BSD_CUT_${name}_host32)
        if(name IN_LIST seen)
            # Link options are merged when equal: the repeat names the file another way.
            get_filename_component(dir ${path} DIRECTORY)
            get_filename_component(file ${path} NAME)
            set(path ${dir}/./${file})
        endif()
        list(APPEND seen ${name})
        target_link_options(${target} PRIVATE ${path})
        add_dependencies(${target} ${name}_cut_host32_build)
        # A link option is no input to the link rule: a changed object must still relink.
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${path})
    endforeach()
endfunction()

# The stack objects a netboot image links, in no particular order (each
# takes its place through its publish record).
set(BSD_STACK_OBJECTS bsdenv_cut_pc)
# The socket drivers: their last bring-up level starts BOOTP, which needs an
# Ethernet port and a server.
set(BSD_SOCKET_OBJECTS sockdomain_cut_pc compatsock_cut_pc)
# The whole Internet stack: the socket drivers, routing, the Ethernet glue,
# IP with its protocols, and the commands BOOTP configures it through.
set(BSD_INET_OBJECTS ${BSD_SOCKET_OBJECTS} routingtable_cut_pc ethglue_cut_pc ipv4drv_cut_pc inetprotos_cut_pc
    bsd_commands)
