# The tests that run threads, alone in one executable for the ThreadSanitizer
# build (MK_TSAN): the queries and edits against a running audio thread, and
# every test under stress/ (loads during playback, the editor's refresh
# beside the audio thread, host-style runs). Included by tests/CMakeLists.txt
# in place of the whole suite.
file(GLOB MK_THREAD_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stress/*.cpp)
list(APPEND MK_THREAD_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/QueryEditTest.cpp)
add_executable(motif_thread_tests ${MK_THREAD_TEST_SOURCES})
mk_strict_sources(${MK_THREAD_TEST_SOURCES})
target_include_directories(motif_thread_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/support
    $<TARGET_PROPERTY:MotifKeeper,INCLUDE_DIRECTORIES>)
target_compile_definitions(motif_thread_tests PRIVATE $<TARGET_PROPERTY:MotifKeeper,COMPILE_DEFINITIONS>)
find_package(X11 REQUIRED)
target_link_libraries(motif_thread_tests PRIVATE MotifKeeper GTest::gtest X11::X11)
gtest_discover_tests(motif_thread_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "MK_TEST=1")
