# The store on a large file: paging, day filters, interval reads and saving.
zuvo_add_bench(store_bench SOURCES store_bench.cpp LIBS zuvo_store SQLiteCpp)
# The large fixture file is built on the first run and kept here.
target_compile_definitions(store_bench PRIVATE ZUVO_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
