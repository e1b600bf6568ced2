# 64-bit time and file offsets on targets whose C library defaults to 32 bits
# (32-bit ARM): a 32-bit time_t wraps in January 2038 and a 32-bit off_t ends
# files at 2 GiB. include/TimeBits.hpp refuses to compile without them.
include(CheckTypeSize)
set(CMAKE_EXTRA_INCLUDE_FILES sys/types.h time.h)
check_type_size(time_t ZR_DEFAULT_TIME_T_SIZE LANGUAGE CXX)
check_type_size(off_t ZR_DEFAULT_OFF_T_SIZE LANGUAGE CXX)
unset(CMAKE_EXTRA_INCLUDE_FILES)
if(ZR_DEFAULT_TIME_T_SIZE EQUAL 4)
    # glibc accepts _TIME_BITS=64 only together with _FILE_OFFSET_BITS=64.
    add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
elseif(ZR_DEFAULT_OFF_T_SIZE EQUAL 4)
    add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()
