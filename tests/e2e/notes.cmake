# The AI Notes window on a real display, opened from a stand-in of the main window.
add_executable(zuvo-notes-standin ${CMAKE_CURRENT_LIST_DIR}/notes_standin_main.cpp)
target_link_libraries(zuvo-notes-standin PRIVATE zuvo_options zuvo_gui)
add_dependencies(zuvo-notes-standin zuvo_resources)

zuvo_add_gtest(e2e_notes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notes_test.cpp
  LIBS zuvo_dictation_support zuvo_store SQLiteCpp LABELS e2e)
add_dependencies(e2e_notes_test zuvo-notes-standin)
target_compile_definitions(e2e_notes_test PRIVATE ZUVO_STANDIN="$<TARGET_FILE:zuvo-notes-standin>"
  ZUVO_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
