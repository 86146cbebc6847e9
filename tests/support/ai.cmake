# The local chat-completions service the AI tests and benchmarks talk to.
add_library(zuvo_ai_mock STATIC ${CMAKE_CURRENT_LIST_DIR}/ai_mock_server.cpp)
target_include_directories(zuvo_ai_mock PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zuvo_ai_mock PUBLIC zuvo_options nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
