# The SNMP agent zi20viriz: Net-SNMP's agent library embedded in our own
# process. agent/main.cpp is the program; every other agent/*.cpp goes into
# zragent, which the agent's unit tests link too.
pkg_check_modules(NETSNMPAGENT REQUIRED IMPORTED_TARGET netsnmp-agent)

file(GLOB ZR_AGENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/agent/*.cpp)
list(REMOVE_ITEM ZR_AGENT_SOURCES ${CMAKE_SOURCE_DIR}/agent/main.cpp)
add_library(zragent STATIC ${ZR_AGENT_SOURCES})
target_include_directories(zragent PUBLIC ${CMAKE_SOURCE_DIR}/agent)

# The agent follows the service's name through the bus daemon's own
# interface and reads the service's settings with the standard GetAll; their
# proxies are generated like the sensor's ("zr20dbus/DBus_daemon_proxy.h",
# "zr20dbus/Properties_snapshot_proxy.h").
set(ZR_AGENT_PROXIES)
foreach(pair "org.freedesktop.DBus.xml:DBus_daemon_proxy.h"
             "org.freedesktop.DBus.Properties.xml:Properties_snapshot_proxy.h")
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 xml)
    list(GET pair 1 header)
    set(proxy ${ZR_GENERATED_DIR}/zr20dbus/${header})
    add_custom_command(
        OUTPUT ${proxy}
        COMMAND SDBusCpp::sdbus-c++-xml2cpp ${CMAKE_SOURCE_DIR}/agent/${xml} --proxy=${proxy}
        DEPENDS ${CMAKE_SOURCE_DIR}/agent/${xml} SDBusCpp::sdbus-c++-xml2cpp
        COMMENT "Generating the proxy of ${xml}"
        VERBATIM)
    list(APPEND ZR_AGENT_PROXIES ${proxy})
endforeach()
add_custom_target(zr_agent_proxies_generated DEPENDS ${ZR_AGENT_PROXIES})
add_dependencies(zragent zr_agent_proxies_generated)
target_link_libraries(zragent PUBLIC zrcore PkgConfig::NETSNMPAGENT)

if(EXISTS ${CMAKE_SOURCE_DIR}/agent/main.cpp)
    add_executable(zi20viriz ${CMAKE_SOURCE_DIR}/agent/main.cpp)
    target_link_libraries(zi20viriz PRIVATE zragent)
    install(TARGETS zi20viriz RUNTIME DESTINATION bin)
endif()

# Not a deliverable: the agent's tests run it in place of the service where
# they need the service to die at a chosen point. It serves the generated
# Manager adaptor with the service's own record types and asks for the name
# through the generated bus daemon proxy; it needs no more of zrcore.
add_executable(orvand-standin ${CMAKE_SOURCE_DIR}/tools/orvand-standin/main.cpp)
target_include_directories(orvand-standin PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools
    ${ZR_GENERATED_DIR})
target_link_libraries(orvand-standin PRIVATE
    SDBusCpp::sdbus-c++ nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(orvand-standin zr_dbus_generated zr_agent_proxies_generated)

# tests/agent links the agent library and starts orvand (with the service's
# own end-to-end fixture) and the agent.
function(_zr_agent_test_deps)
    if(TARGET test_agent)
        target_link_libraries(test_agent PRIVATE zragent)
        target_sources(test_agent PRIVATE ${CMAKE_SOURCE_DIR}/tests/orvand/OrvandFixture.cpp)
        target_include_directories(test_agent PRIVATE ${CMAKE_SOURCE_DIR}/tests/orvand)
        if(TARGET zi20viriz)
            add_dependencies(test_agent zi20viriz orvand orvand-standin)
        endif()
        # Notifications go to UDP port 162, so a test that receives them
        # listens there: every test whose name holds "Udp162" takes the CTest
        # resource lock "udp162" and never runs beside another one. The test
        # names are known only after discovery, hence a script that ctest
        # runs after the discovered list (which sets test_agent_TESTS).
        set(lock_script ${CMAKE_BINARY_DIR}/tests/agent_udp162_lock.cmake)
        file(WRITE ${lock_script} [=[
foreach(_zr_test IN LISTS test_agent_TESTS)
    if(_zr_test MATCHES "Udp162")
        set_tests_properties("${_zr_test}" PROPERTIES RESOURCE_LOCK udp162)
    endif()
endforeach()
]=])
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR}/tests APPEND PROPERTY TEST_INCLUDE_FILES
            ${lock_script})
    endif()
endfunction()
cmake_language(DEFER CALL _zr_agent_test_deps)
