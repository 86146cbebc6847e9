# The installed zuvo under Xvfb and openbox: shortcuts, focus, dictation into a terminal, quitting.
# Each test installs this build into a prefix of its own (a packaged run) and starts it, so the tests
# hold the single-instance port. A screenshot of the window is kept in test-artefacts/.
zuvo_add_gtest(e2e_main_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_e2e_test.cpp
  LIBS zuvo_dictation_support zuvo_store X11 LABELS e2e RESOURCE_LOCK zuvo_instance_port)
add_dependencies(e2e_main_window_test zuvo zuvo-dictate zuvo_resources)
target_compile_definitions(e2e_main_window_test PRIVATE
  ZUVO_CMAKE="${CMAKE_COMMAND}"
  ZUVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZUVO_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/test-artefacts"
  ZUVO_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
