# The AI Notes window over a large store: a page of each tab, and opening the window.
zuvo_add_bench(notes_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/notes_bench.cpp LIBS zuvo_gui SQLiteCpp)
target_compile_definitions(notes_bench PRIVATE ZUVO_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data"
  ZUVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
