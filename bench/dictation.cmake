# Dictation: the app's own cost per phrase, and the offline engine's speed and answer delay.
if(TARGET zuvo_dictation_support)
  zuvo_add_bench(dictation_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_bench.cpp
    LIBS zuvo_dictation zuvo_dictation_support zuvo_test_support)
endif()
