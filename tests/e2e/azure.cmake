# zuvo-dictate with the azure engine against the local mock of the speech services, under Xvfb.
# azure-dictate-e2e is zuvo-dictate whose speech plays into a sink that reports on standard output.
add_executable(azure-dictate-e2e ${CMAKE_CURRENT_LIST_DIR}/azure_dictate_main.cpp)
target_link_libraries(azure-dictate-e2e PRIVATE zuvo_options zuvo_dictate_app zuvo_speech)

zuvo_add_gtest(e2e_azure_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_e2e_test.cpp
  LIBS zuvo_test_azure zuvo_dictation_support LABELS e2e RESOURCE_LOCK zuvo_instance_port)
add_dependencies(e2e_azure_test zuvo-dictate azure-dictate-e2e)
target_compile_definitions(e2e_azure_test PRIVATE
  ZUVO_DICTATE="$<TARGET_FILE:zuvo-dictate>"
  ZUVO_AZURE_DICTATE_E2E="$<TARGET_FILE:azure-dictate-e2e>"
  ZUVO_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
