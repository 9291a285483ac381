# MK_TSAN: the plug-in, JUCE's modules inside it and the tests are compiled
# with ThreadSanitizer; tests/ThreadTests.cmake builds only the tests that run
# threads (tests/CMakeLists.txt reads the option).
if(MK_TSAN)
    if(MK_SANITIZE)
        message(FATAL_ERROR "MK_TSAN and MK_SANITIZE need separate build folders")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
