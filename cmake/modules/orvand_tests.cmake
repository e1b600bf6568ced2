# The end-to-end tests of the service start the real orvand and the systemd
# stand-in; the test targets exist only once the tests directory has been read.
function(_zr_orvand_test_deps)
    if(TARGET test_orvand)
        add_dependencies(test_orvand orvand systemd-standin)
    endif()
endfunction()
cmake_language(DEFER CALL _zr_orvand_test_deps)
