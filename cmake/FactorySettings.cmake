# Factory values that a device ships with. They are build settings rather than
# literals in the sources so that a product variant (or a security review) can
# change them without touching code; configure_file writes them into
# generated/FactorySettings.hpp.
set(ZR_DEFAULT_COMMUNITY "xkuafa" CACHE STRING "Factory SNMP community")
# argon2id hash (32 MiB, one pass) of the factory password of "admin"; README names it.
set(ZR_DEFAULT_PASSWORD_HASH
    "$argon2id$v=19$m=32768,t=1,p=1$1z47vVE4w92QMvbRodXryw$PULF+/kpMDHg8YgN5x09D5W0mgEs10tPNw+zrgeodBQ"
    CACHE STRING "argon2id hash of the factory admin password")
configure_file(${CMAKE_SOURCE_DIR}/cmake/FactorySettings.hpp.in
    ${CMAKE_BINARY_DIR}/generated/FactorySettings.hpp @ONLY)
