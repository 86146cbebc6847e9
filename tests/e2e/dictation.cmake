# zuvo-dictate with the scripted speech engine: the phrases come from ZUVO_TEST_SCRIPT.
add_executable(zuvo-dictate-scripted ${CMAKE_CURRENT_LIST_DIR}/dictate_scripted_main.cpp)
target_link_libraries(zuvo-dictate-scripted PRIVATE zuvo_dictate_app zuvo_dictation_support)

zuvo_add_gtest(e2e_dictation_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_test.cpp
  LIBS zuvo_dictation_support zuvo_store SQLiteCpp LABELS e2e RESOURCE_LOCK zuvo_instance_port)
add_dependencies(e2e_dictation_test zuvo-dictate zuvo-dictate-scripted zuvo)
target_compile_definitions(e2e_dictation_test PRIVATE ZUVO_PROGRAM_DIR="${ZUVO_RUNTIME_DIR}"
  ZUVO_APP_EXE="$<TARGET_FILE:zuvo>"
  ZUVO_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
