# Helper programs of the demo (not deliverables).
add_executable(zr-monitor ${CMAKE_SOURCE_DIR}/tools/zr-monitor/main.cpp)
target_link_libraries(zr-monitor PRIVATE zrcore)

add_executable(zr-sim ${CMAKE_SOURCE_DIR}/tools/zr-sim/main.cpp)
target_link_libraries(zr-sim PRIVATE zrcore)

# The file work of orvand's passes alone, as the yardstick of
# scripts/measure-orvand.sh.
add_executable(orvand-floor ${CMAKE_SOURCE_DIR}/tools/orvand-floor/main.cpp)
target_link_libraries(orvand-floor PRIVATE zrcore)
