# The systemd manager interface: a generated proxy for the network-reset key
# (in zrcore) and a generated adaptor for the stand-in that tests and the demo
# run in place of systemd.
set(ZR_SYSTEMD_XML ${CMAKE_SOURCE_DIR}/src/io/org.freedesktop.systemd1.Manager.xml)
set(ZR_SYSTEMD_PROXY ${ZR_GENERATED_DIR}/systemd1_Manager_proxy.h)
set(ZR_SYSTEMD_ADAPTOR ${ZR_GENERATED_DIR}/systemd1_Manager_adaptor.h)
add_custom_command(
    OUTPUT ${ZR_SYSTEMD_PROXY} ${ZR_SYSTEMD_ADAPTOR}
    COMMAND SDBusCpp::sdbus-c++-xml2cpp ${ZR_SYSTEMD_XML}
            --proxy=${ZR_SYSTEMD_PROXY} --adaptor=${ZR_SYSTEMD_ADAPTOR}
    DEPENDS ${ZR_SYSTEMD_XML}
    COMMENT "Generating the systemd manager proxy and adaptor"
    VERBATIM)
add_custom_target(zr_systemd_generated DEPENDS ${ZR_SYSTEMD_PROXY} ${ZR_SYSTEMD_ADAPTOR})
add_dependencies(zrcore zr_systemd_generated)

# Not a deliverable: only tests and the demo start it.
add_executable(systemd-standin ${CMAKE_SOURCE_DIR}/tools/systemd-standin/main.cpp)
target_include_directories(systemd-standin PRIVATE ${CMAKE_SOURCE_DIR}/tools ${ZR_GENERATED_DIR})
target_link_libraries(systemd-standin PRIVATE SDBusCpp::sdbus-c++ Threads::Threads)
add_dependencies(systemd-standin zr_systemd_generated)

# The network-reset tests start the stand-in; the test targets exist only once
# the tests directory has been read.
function(_zr_netreset_test_deps)
    if(TARGET test_netreset)
        add_dependencies(test_netreset systemd-standin)
    endif()
endfunction()
cmake_language(DEFER CALL _zr_netreset_test_deps)
