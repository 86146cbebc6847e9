zuvo_add_gtest(speech_local_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_test.cpp
  LIBS zuvo_speech zuvo_dictation_support)
