# Installs the build into a scratch prefix, moves the installed tree elsewhere (an installed
# tree must not depend on where it was installed), and then, as someone else's project would:
#   - builds consumer/speak_once.c with the flags pkg-config gives for phonemix, and runs it;
#   - builds the consumer project through find_package(phonemix) and phonemix::phonemix;
#   - runs the installed programs and finds their manual pages and the demo firmware.
# Variables: BUILD_DIR, WORK, LIBDIR (CMAKE_INSTALL_LIBDIR), PKG_CONFIG, C_COMPILER, C_FLAGS
# (the sanitizer flags of a sanitized build, else empty), CONSUMER, VERSION.
include(${CMAKE_CURRENT_LIST_DIR}/../checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/staging)
file(RENAME ${WORK}/staging ${WORK}/prefix)
set(prefix ${WORK}/prefix)
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")

# pkg-config, looking at the installed tree only.
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig PKG_CONFIG_PATH=)
run("pkg-config --modversion" ${pc_env} ${PKG_CONFIG} --modversion phonemix)
expect("pkg-config version" "${out}" "${VERSION}")
run("pkg-config --cflags --libs" ${pc_env} ${PKG_CONFIG} --cflags --libs phonemix)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
run("compiling with pkg-config's flags" ${C_COMPILER} ${c_flags} ${CONSUMER}/speak_once.c ${pc_flags}
    -o ${WORK}/speak_pc)
run("the pkg-config build" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK}/speak_pc)
expect("the pkg-config build's phonemix_version()" "${out}" "${VERSION}")

# The CMake package, found by search from the prefix.
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    -DCMAKE_BUILD_TYPE=Release)
file(STRINGS ${WORK}/consumer/CMakeCache.txt found REGEX "^phonemix_DIR:")
expect("the package found" "${found}" "phonemix_DIR:PATH=${prefix}/${LIBDIR}/cmake/phonemix")
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("the CMake build" ${WORK}/consumer/speak_once)
expect("the CMake build's phonemix_version()" "${out}" "${VERSION}")

# The programs, their pages and the firmware, from the moved tree.
foreach(program kv_live kv_speak)
    run("${program} --version" ${prefix}/bin/${program} --version)
    expect("${program} --version" "${out}" "${program} ${VERSION}")
    if(NOT EXISTS ${prefix}/share/man/man1/${program}.1)
        message(FATAL_ERROR "no manual page ${program}.1 installed")
    endif()
endforeach()
foreach(file bin/kv_mkimage share/kvdevice/demo.img)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "${file} is not installed")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
