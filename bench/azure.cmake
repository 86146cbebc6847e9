# Azure engine timings; they use the local mock of the speech services from the test support.
if(TARGET zuvo_test_azure)
  zuvo_add_bench(azure_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/azure_bench.cpp LIBS zuvo_test_azure)
endif()
