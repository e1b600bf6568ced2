# The D-Bus adaptors (service side) and proxies (clients) of the sensor's
# interfaces, generated from the introspection XML kept in src/dbus/. Include
# them as "zr20dbus/<Interface>_adaptor.h" / "zr20dbus/<Interface>_proxy.h".
set(ZR_DBUS_GENERATED_DIR ${ZR_GENERATED_DIR}/zr20dbus)
file(MAKE_DIRECTORY ${ZR_DBUS_GENERATED_DIR})

set(ZR_DBUS_GENERATED_HEADERS)
foreach(iface Manager Data)
    set(xml ${CMAKE_SOURCE_DIR}/src/dbus/com.quorv.Sensor.zr20.${iface}.xml)
    set(adaptor ${ZR_DBUS_GENERATED_DIR}/${iface}_adaptor.h)
    set(proxy ${ZR_DBUS_GENERATED_DIR}/${iface}_proxy.h)
    add_custom_command(
        OUTPUT ${adaptor} ${proxy}
        COMMAND SDBusCpp::sdbus-c++-xml2cpp ${xml} --adaptor=${adaptor} --proxy=${proxy}
        DEPENDS ${xml} SDBusCpp::sdbus-c++-xml2cpp
        COMMENT "Generating D-Bus adaptor and proxy of ${iface}"
        VERBATIM)
    list(APPEND ZR_DBUS_GENERATED_HEADERS ${adaptor} ${proxy})
endforeach()

add_custom_target(zr_dbus_generated DEPENDS ${ZR_DBUS_GENERATED_HEADERS})
add_dependencies(zrcore zr_dbus_generated)
