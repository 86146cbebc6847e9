zuvo_add_bench(analytics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/analytics_bench.cpp
  LIBS zuvo_analytics PkgConfig::HTTPLIB)
