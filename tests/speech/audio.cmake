zuvo_add_gtest(speech_audio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp
  LIBS zuvo_speech PkgConfig::SNDFILE)
