# Loopback stand-ins for Mixpanel, GA4 and the geolocation service, and console capture.
add_library(zuvo_analytics_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/analytics_servers.cpp)
target_include_directories(zuvo_analytics_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zuvo_analytics_test_support
  PUBLIC zuvo_test_support
  PRIVATE zuvo_options PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)
