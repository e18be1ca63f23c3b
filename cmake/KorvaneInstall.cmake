# What `cmake --install` puts under the prefix, and nothing more:
#
#   bin/quarnhost                                        the command-line host (KORVANE_HOST)
#   <libdir>/quarn/plugins/Korvane.bundle/Contents/MacOS/Korvane, commands.json
#                                                        the plug-in and its declaration
#   include/korvane/escaping.h                           the escaping library's C header
#   <libdir>/libkorvane_escaping.a                       static
#   <libdir>/libkorvane_escaping.so.<version> (+ links)  shared
#   <libdir>/pkgconfig/korvane-escaping.pc               for pkg-config
#   <libdir>/cmake/KorvaneEscaping/                      for find_package(KorvaneEscaping)
#
# Every destination is relative to the prefix, so `--prefix` and DESTDIR both apply, and the
# installed tree can be moved as a whole: quarnhost finds the bundle relative to itself, the
# pkg-config file relative to itself, and the CMake package relative to itself.
include(CMakePackageConfigHelpers)

# Components, for packagers: plugin, host, library (the shared object) and development.
install(TARGETS Korvane
    LIBRARY DESTINATION ${KORVANE_INSTALL_BUNDLE_DIR}/Contents/MacOS COMPONENT plugin)
install(FILES ${CMAKE_SOURCE_DIR}/plugin/commands.json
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
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane COMPONENT development)

set(KORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KorvaneEscaping)
install(EXPORT KorvaneEscapingTargets
    NAMESPACE Korvane::
    DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneEscapingConfig.cmake.in
    ${CMAKE_BINARY_DIR}/KorvaneEscapingConfig.cmake
    INSTALL_DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaneEscapingConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KorvaneEscapingConfig.cmake
    ${CMAKE_BINARY_DIR}/KorvaneEscapingConfigVersion.cmake
    DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: paths relative to the file's own folder, so the file stays right wherever the
# prefix ends up.
file(RELATIVE_PATH KORVANE_PC_TO_PREFIX
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORVANE_PC_TO_PREFIX "${KORVANE_PC_TO_PREFIX}")
file(RELATIVE_PATH KORVANE_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH KORVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane-escaping.pc.in
    ${CMAKE_BINARY_DIR}/korvane-escaping.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/korvane-escaping.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
