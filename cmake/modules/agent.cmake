# The SNMP agent zi20viriz: Net-SNMP's agent library embedded in our own
# process. agent/main.cpp is the program; every other agent/*.cpp goes into
# zragent, which the agent's unit tests link too.
pkg_check_modules(NETSNMPAGENT REQUIRED IMPORTED_TARGET netsnmp-agent)

file(GLOB ZR_AGENT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/agent/*.cpp)
list(REMOVE_ITEM ZR_AGENT_SOURCES ${CMAKE_SOURCE_DIR}/agent/main.cpp)
add_library(zragent STATIC ${ZR_AGENT_SOURCES})
target_include_directories(zragent PUBLIC ${CMAKE_SOURCE_DIR}/agent)
target_link_libraries(zragent PUBLIC zrcore PkgConfig::NETSNMPAGENT)

if(EXISTS ${CMAKE_SOURCE_DIR}/agent/main.cpp)
    add_executable(zi20viriz ${CMAKE_SOURCE_DIR}/agent/main.cpp)
    target_link_libraries(zi20viriz PRIVATE zragent)
    install(TARGETS zi20viriz RUNTIME DESTINATION bin)
endif()

# tests/agent links the agent library and starts orvand and the agent.
function(_zr_agent_test_deps)
    if(TARGET test_agent)
        target_link_libraries(test_agent PRIVATE zragent)
        if(TARGET zi20viriz)
            add_dependencies(test_agent zi20viriz orvand)
        endif()
    endif()
endfunction()
cmake_language(DEFER CALL _zr_agent_test_deps)
