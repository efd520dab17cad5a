# NFCB_SANITIZE=ON: everything is built with AddressSanitizer and
# UndefinedBehaviorSanitizer (halting on the first report), and every test added
# with add_test runs under scripts/sanitizer-run, which fails the test when the
# test or any process it started (the service, for one) wrote a report.
# Included by the top CMakeLists.txt before any target or test is defined.
option(NFCB_SANITIZE "Build with ASan+UBSan; tests fail on any sanitizer report" OFF)
if(NOT NFCB_SANITIZE)
  return()
endif()

# UBSan's vptr check is left out: it probes memory through a pipe, so in a
# process without a free descriptor (the accept-failure tests exhaust them on
# purpose) it reports valid objects as having an invalid vptr.
add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

# add_test(NAME n COMMAND cmd args...) becomes
# add_test(NAME n COMMAND scripts/sanitizer-run cmd args...).
function(add_test)
  set(args "")
  set(wrapped FALSE)
  set(prev "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    set(arg "${ARGV${i}}")
    if(NOT wrapped AND "${ARGV0}" STREQUAL "NAME" AND "${prev}" STREQUAL "COMMAND")
      # A target name is resolved to its file only in the first place of COMMAND.
      if(TARGET "${arg}")
        set(arg "$<TARGET_FILE:${arg}>")
      endif()
      list(APPEND args "${CMAKE_SOURCE_DIR}/scripts/sanitizer-run")
      set(wrapped TRUE)
    endif()
    list(APPEND args "${arg}")
    set(prev "${arg}")
  endforeach()
  _add_test(${args})
endfunction()

# Proof that a report of a child process fails the test that started it: the
# probe's parent exits 0, so these pass only when sanitizer-run found the
# child's report and failed the run. Defined once the top directory has set up
# testing.
function(nfcb_sanitizer_probe_tests)
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(sanitizer_probe ${CMAKE_SOURCE_DIR}/tests/sanitizer/probe.cpp)
  add_test(NAME sanitizer.child_address_error_fails COMMAND sanitizer_probe overflow)
  add_test(NAME sanitizer.child_undefined_behavior_fails COMMAND sanitizer_probe signed-overflow)
  set_tests_properties(sanitizer.child_address_error_fails PROPERTIES
    PASS_REGULAR_EXPRESSION "AddressSanitizer: heap-buffer-overflow(.|\n)*sanitizer-run: 1 sanitizer report")
  set_tests_properties(sanitizer.child_undefined_behavior_fails PROPERTIES
    PASS_REGULAR_EXPRESSION "__ubsan_handle_add_overflow(.|\n)*sanitizer-run: 1 sanitizer report")
endfunction()
cmake_language(DEFER CALL nfcb_sanitizer_probe_tests)
