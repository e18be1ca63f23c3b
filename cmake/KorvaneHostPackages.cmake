# quarnhost's two libraries: CLI11 reads its command line, nlohmann-json the bundle's command
# declaration. A machine without one stops here with the Debian package to install, or the way
# to build without quarnhost, rather than with CMake's generic word on a missing package
# configuration file.
macro(korvane_find_host_package package debian_package)
    find_package(${package} QUIET)
    if(NOT ${package}_FOUND)
        message(FATAL_ERROR
            "quarnhost needs ${package}, which is not installed. Install it with\n"
            "    sudo apt-get install ${debian_package}\n"
            "(the Debian package ${debian_package}), or configure with -DKORVANE_HOST=OFF "
            "-DKORVANE_TESTS=OFF to build the escaping library and the plug-in without "
            "quarnhost and the tests.")
    endif()
endmacro()
