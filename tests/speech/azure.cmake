# Tests of the azure speech engine against the local mock of the speech services.
zuvo_add_gtest(azure_vad_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_vad_test.cpp LIBS zuvo_test_azure)
zuvo_add_gtest(azure_protocol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_protocol_test.cpp LIBS zuvo_speech)
zuvo_add_gtest(azure_mock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_mock_test.cpp
  LIBS zuvo_test_azure PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
zuvo_add_gtest(azure_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_engine_test.cpp LIBS zuvo_test_azure)
