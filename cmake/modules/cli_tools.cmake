# The power readers and the factory tools: ten thin mains in apps/ (made into
# programs and installed by the top-level list) over the code they share in
# apps/tools/.
set(ZR_CLI_TOOLS kelprin dastrel mirvok pentaru brisol vostrel nembra tovrin yaskel fendro)

file(GLOB ZR_CLI_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/apps/tools/*.cpp)
add_library(zrtools STATIC ${ZR_CLI_TOOL_SOURCES})
target_include_directories(zrtools PUBLIC ${CMAKE_SOURCE_DIR}/apps)
target_link_libraries(zrtools PUBLIC zrcore)

# The mains and the test target exist only once the whole tree has been read.
function(_zr_cli_tool_links)
    foreach(tool ${ZR_CLI_TOOLS})
        target_link_libraries(${tool} PRIVATE zrtools)
    endforeach()
    # The end-to-end tests run the ten programs and orvand.
    if(TARGET test_tools)
        add_dependencies(test_tools ${ZR_CLI_TOOLS} orvand)
    endif()
endfunction()
cmake_language(DEFER CALL _zr_cli_tool_links)
