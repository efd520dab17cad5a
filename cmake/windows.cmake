# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64.cmake):
# nfc-bridge.exe, the hidden launcher the installer starts at logon, and the
# unit tests, which run under Wine (CTest uses scripts/wine-run as emulator).
# The end-to-end tests run the Linux build's test programs against
# nfc-bridge.exe (tests/windows/e2e) and the installer (tests/windows/installer).
# Included by the top CMakeLists.txt in place of the Linux targets.

# Debian's Boost headers, with only the boost folder on the include path: all
# of /usr/include would bring the Linux system headers in front of mingw's.
set(NFCB_BOOST_DIR ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${NFCB_BOOST_DIR})
if(NOT EXISTS ${NFCB_BOOST_DIR}/boost)
  file(CREATE_LINK /usr/include/boost ${NFCB_BOOST_DIR}/boost SYMBOLIC)
endif()
add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE ${NFCB_BOOST_DIR})

find_package(Threads REQUIRED)

# mingw's g++ 12 reports "literal" + std::string as an overlapping memcpy
# (-Wrestrict, GCC bug 105329, a false report); off, so that the CI build with
# warnings as errors passes.
add_compile_options(-Wno-restrict)

# Windows 10 and later; no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# Static C++ runtime, libgcc and winpthread: the exe needs nothing beside it
# on a bare Windows 10/11.
add_link_options(-static -static-libgcc -static-libstdc++)

add_subdirectory(src/text)
add_subdirectory(src/platform)
add_subdirectory(src/console)
add_subdirectory(src/http)
add_subdirectory(src/nfc)
add_subdirectory(src/app)

add_executable(nfc-bridge src/main.cpp)
target_link_libraries(nfc-bridge PRIVATE nfcbridge_app)
set_target_properties(nfc-bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The launcher: a GUI-subsystem exe (no console window) that runs
# nfc-bridge.exe hidden with its output in a log file (packaging/windows).
add_executable(nfc-bridge-launcher WIN32 packaging/windows/launcher.cpp)
target_link_libraries(nfc-bridge-launcher PRIVATE nfcbridge_platform)
target_link_options(nfc-bridge-launcher PRIVATE -municode)
set_target_properties(nfc-bridge-launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

include(CTest)
if(BUILD_TESTING)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # mingw's g++ 12 reports the tests' growing vectors as copies out of bounds
  # inside the standard library (-Warray-bounds, -Wstringop-overread; the Linux
  # build of the same code has no report): warnings stay warnings for the test
  # programs, while the service and the launcher above keep them as errors.
  add_compile_options(-Wno-error)

  # The unit tests that do not need Linux, each one executable run under Wine
  # as one test (its cases are listed in its output).
  add_library(fake_pcsc STATIC tests/nfc/fake_pcsc.cpp)
  target_include_directories(fake_pcsc PUBLIC tests/nfc)
  target_link_libraries(fake_pcsc PUBLIC nfcbridge_nfc)
  add_executable(nfc_tests
    tests/nfc/card_cycle_test.cpp
    tests/nfc/card_kind_test.cpp
    tests/nfc/reader_choice_test.cpp
    tests/nfc/tag_memory_test.cpp
    tests/nfc/uid_test.cpp
    tests/nfc/type2_write_test.cpp
    tests/windows/pcsc_library_windows_test.cpp
    tests/windows/platform_windows_test.cpp)
  target_link_libraries(nfc_tests PRIVATE fake_pcsc nfcbridge_http GTest::gtest_main)
  add_executable(http_tests tests/http/engine_test.cpp tests/http/json_test.cpp tests/app/card_queue_test.cpp)
  target_include_directories(http_tests PRIVATE tests/http tests/support)
  target_link_libraries(http_tests PRIVATE nfcbridge_app fake_pcsc GTest::gtest_main)
  add_executable(form_tests tests/http/form_test.cpp src/http/form.cpp src/http/form_multipart.cpp
                            src/http/form_parameters.cpp src/http/form_urlencoded.cpp src/http/texts.cpp)
  target_include_directories(form_tests PRIVATE src)
  target_link_libraries(form_tests PRIVATE nfcbridge_text Boost::boost GTest::gtest_main)
  add_executable(console_tests tests/http/log_format_test.cpp src/http/log_format.cpp src/http/duration.cpp)
  target_include_directories(console_tests PRIVATE src)
  target_link_libraries(console_tests PRIVATE nfcbridge_text GTest::gtest_main)
  # A winscard.dll beside nfc_tests.exe that the loader must not take.
  add_library(planted_winscard SHARED tests/windows/planted_winscard.cpp)
  set_target_properties(planted_winscard PROPERTIES OUTPUT_NAME winscard PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(nfc_tests planted_winscard)
  foreach(t nfc_tests http_tests form_tests console_tests)
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME windows.${t} COMMAND ${t})
    set_tests_properties(windows.${t} PROPERTIES TIMEOUT 600)
  endforeach()

  # End to end: the Linux build's test programs (NFCB_LINUX_BUILD; built by
  # `make windows-linux-programs`, tests/windows/CMakeLists.txt) against
  # nfc-bridge.exe under Wine, in the Debian 13 root.
  # The Linux tests that fit run as they are; those holding texts the system
  # gives (PC/SC messages, the bind error), or that need Linux itself
  # (descriptor limits and counts in /proc of the service, a pseudo-terminal
  # as console, the library bind-mounted away) are left out here, and e2e_windows_test holds
  # the Windows forms of the first kind.
  set(NFCB_LINUX_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "the Linux build with the end-to-end test programs")
  set(e2e_uid "Uid.*:Startup.*:-Uid.PcscServiceStoppedAndBack:Startup.PortTakenEndsWithTheFatalLine:Startup.MissingPcscLibraryEndsWithStatus2")
  set(e2e_write "Write.*:-Write.NoCardOnTheReader:Write.CardLiftedMidWrite:Write.LargeMultipartUploadInBoundedMemory")
  set(e2e_console "Console.NoticesAndRequestLogLinesInEachMode:Console.BadModeValueEndsStartUp")
  set(e2e_faults "Faults.*:-Faults.ThousandHalfSentRequestsHeldWhileOthersAreServed")
  set(e2e_message "*")
  set(e2e_tap "*")
  set(e2e_readonly "*")
  set(e2e_windows "*")
  foreach(name uid write console faults message tap readonly windows)
    if(name STREQUAL "windows")
      set(program ${NFCB_LINUX_BUILD}/tests/windows/e2e_windows_test)
    else()
      set(program ${NFCB_LINUX_BUILD}/tests/windows/windows_e2e_${name})
    endif()
    add_test(NAME windows.e2e.${name}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run --linux ${CMAKE_SOURCE_DIR}/tests/windows/e2e
                     ${CMAKE_BINARY_DIR} ${program} --gtest_filter=${e2e_${name}})
    set_tests_properties(windows.e2e.${name} PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  endforeach()
  # The installer's silent install and uninstall (make windows-installer first).
  add_test(NAME windows.installer
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/installer ${CMAKE_BINARY_DIR} ${NFCB_LINUX_BUILD})
  set_tests_properties(windows.installer PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
