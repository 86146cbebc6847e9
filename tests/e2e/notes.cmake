# The AI Notes window of the installed zuvo under Xvfb and openbox, opened from the main window.
# The test installs this build into a prefix of its own and starts it, so it holds the
# single-instance port. Screenshots of each tab are kept in test-artefacts/notes.
zuvo_add_gtest(e2e_notes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notes_test.cpp
  LIBS zuvo_dictation_support zuvo_store SQLiteCpp LABELS e2e RESOURCE_LOCK zuvo_instance_port)
add_dependencies(e2e_notes_test zuvo zuvo-dictate zuvo_resources)
target_compile_definitions(e2e_notes_test PRIVATE
  ZUVO_CMAKE="${CMAKE_COMMAND}"
  ZUVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZUVO_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
