# The plug-in's own sources and libraries as a static library, for binaries that call
# QuarnPackex in-process (the fuzzers, the allocation-failure tests) instead of loading the
# module. Follows whatever sources and libraries the Korvane module has.
function(korvane_add_static_plugin name)
    get_target_property(dir Korvane SOURCE_DIR)
    get_target_property(sources Korvane SOURCES)
    get_target_property(libraries Korvane LINK_LIBRARIES)
    set(paths)
    foreach(source IN LISTS sources)
        if(IS_ABSOLUTE "${source}")
            list(APPEND paths "${source}")
        else()
            list(APPEND paths "${dir}/${source}")
        endif()
    endforeach()
    add_library(${name} STATIC ${paths})
    target_include_directories(${name} PUBLIC ${dir})
    target_link_libraries(${name} PUBLIC ${libraries})
endfunction()
