# The azure engine: recognition and synthesis over the speech REST services, with its own
# voice-activity detection.
target_sources(zuvo_speech PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/azure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/azure_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vad.cpp)
target_link_libraries(zuvo_speech PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json)
target_compile_definitions(zuvo_speech PUBLIC ZUVO_HAVE_AZURE_ENGINE)
