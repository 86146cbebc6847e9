# AI notes: building the request for a large interval, reading the largest reply, and how often the
# scheduler wakes far from a run.
zuvo_add_bench(ai_bench SOURCES ai_bench.cpp LIBS zuvo_ai zuvo_store)
target_compile_definitions(ai_bench PRIVATE ZUVO_AI_BENCH_PROMPT="${PROJECT_SOURCE_DIR}/resources/zuvo_prompt.txt")
