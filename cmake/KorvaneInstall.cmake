# What `cmake --install` puts under the prefix, and nothing more:
#
#   bin/quarnhost                                        the command-line host (KORVANE_HOST)
#   <libdir>/quarn/plugins/Korvane.bundle/Contents/MacOS/Korvane, commands.json
#                                                        the plug-in and its declaration
#   include/korvane/escaping.h, escaping_version.h       the escaping library's C headers
#   include/korvane/escaping.hpp, escapers.def           its header-only C++17 wrapper, its list
#   <libdir>/libkorvane_escaping.a                       static
#   <libdir>/libkorvane_escaping.so.<version> (+ links)  shared, soname .so.<soversion>
#   <libdir>/pkgconfig/korvane-escaping.pc               for pkg-config (shared)
#   <libdir>/pkgconfig/korvane-escaping-static.pc        for pkg-config (static)
#   <libdir>/cmake/KorvaneEscaping/                      for find_package(KorvaneEscaping)
#
# Every destination is relative to the prefix, so `--prefix` and DESTDIR both apply, and the
# installed tree can be moved as a whole: quarnhost finds the bundle relative to itself, the
# pkg-config file relative to itself, and the CMake package relative to itself.
include(CMakePackageConfigHelpers)

# Components, for packagers: plugin, host, library (the shared object) and development.
install(TARGETS Korvane
    LIBRARY DESTINATION ${KORVANE_INSTALL_BUNDLE_DIR}/Contents/MacOS COMPONENT plugin)
install(FILES ${KORVANE_BUNDLE_DIR}/Contents/MacOS/commands.json
    DESTINATION ${KORVANE_INSTALL_BUNDLE_DIR}/Contents/MacOS COMPONENT plugin)

if(KORVANE_HOST)
    install(TARGETS quarnhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
endif()

# The escaping library, as Korvane::escaping (shared) and Korvane::escaping_static.
set_target_properties(korvane_escaping_shared PROPERTIES EXPORT_NAME escaping)
set_target_properties(korvane_escaping PROPERTIES EXPORT_NAME escaping_static)
foreach(target korvane_escaping korvane_escaping_shared)
    target_include_directories(${target} INTERFACE
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS korvane_escaping_shared korvane_escaping
    EXPORT KorvaneEscapingTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/escaping/include/korvane/escaping.h
    ${CMAKE_SOURCE_DIR}/escaping/include/korvane/escaping.hpp
    ${CMAKE_SOURCE_DIR}/escaping/include/korvane/escapers.def
    ${CMAKE_BINARY_DIR}/escaping/include/korvane/escaping_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane COMPONENT development)

set(KORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KorvaneEscaping)
install(EXPORT KorvaneEscapingTargets
    NAMESPACE Korvane::
    DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneEscapingConfig.cmake.in
    ${CMAKE_BINARY_DIR}/KorvaneEscapingConfig.cmake
    INSTALL_DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR})
# A request is met by a release of the same binary interface (the soname's rule).
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(korvane_package_compatibility SameMinorVersion)
else()
    set(korvane_package_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaneEscapingConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY ${korvane_package_compatibility})
install(FILES ${CMAKE_BINARY_DIR}/KorvaneEscapingConfig.cmake
    ${CMAKE_BINARY_DIR}/KorvaneEscapingConfigVersion.cmake
    DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: korvane-escaping.pc links the shared library, korvane-escaping-static.pc the
# static one (a plain -l would take the shared library wherever both are installed). The paths
# are relative to the file's own folder, so the file stays right wherever the prefix ends up;
# only for an install into /usr are they written out, so that pkg-config recognises the system
# folders and leaves out their -I and -L. The prefix is known only when installing (--prefix),
# so both forms are made now and the install picks one.
file(RELATIVE_PATH KORVANE_PC_TO_PREFIX
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORVANE_PC_TO_PREFIX "${KORVANE_PC_TO_PREFIX}")
file(RELATIVE_PATH KORVANE_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH KORVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(korvane_pc_dir ${CMAKE_BINARY_DIR}/pkgconfig)
foreach(form relocatable usr)
    if(form STREQUAL "usr")
        set(KORVANE_PC_PREFIX /usr)
    else()
        set(KORVANE_PC_PREFIX "\${pcfiledir}/${KORVANE_PC_TO_PREFIX}")
    endif()
    foreach(variant "" "-static")
        if(variant STREQUAL "")
            set(KORVANE_PC_NAME korvane-escaping)
            set(KORVANE_PC_DESCRIPTION "(C API, shared library)")
            set(KORVANE_PC_LIBS "-L\${libdir} -lkorvane_escaping")
        else()
            set(KORVANE_PC_NAME korvane-escaping-static)
            set(KORVANE_PC_DESCRIPTION "(C API, static library)")
            set(KORVANE_PC_LIBS "\${libdir}/libkorvane_escaping.a")
        endif()
        configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane-escaping.pc.in
            ${korvane_pc_dir}/${form}/korvane-escaping${variant}.pc @ONLY)
    endforeach()
endforeach()
install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" korvane_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(korvane_prefix STREQUAL \"/usr\")
        set(korvane_pc_form usr)
    else()
        set(korvane_pc_form relocatable)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
        TYPE FILE FILES \"${korvane_pc_dir}/\${korvane_pc_form}/korvane-escaping.pc\"
                        \"${korvane_pc_dir}/\${korvane_pc_form}/korvane-escaping-static.pc\")
    " COMPONENT development)
