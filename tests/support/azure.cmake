# The mock Azure speech services and the audio helpers of the azure engine tests.
add_library(zuvo_test_azure STATIC
  ${CMAKE_CURRENT_LIST_DIR}/azure_mock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/azure_audio.cpp)
target_link_libraries(zuvo_test_azure PUBLIC zuvo_test_support zuvo_speech
  PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json Qt6::Core)
