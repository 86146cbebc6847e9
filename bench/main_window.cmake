# The main window: start-up of the installed zuvo to its window mapped (against a minimal Qt
# program in the same run), its idle memory, and the UI thread's cost of a burst of log messages.
if(TARGET zuvo_dictation_support AND TARGET zuvo_gui)
  add_executable(zuvo-minimal-window ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp)
  set_target_properties(zuvo-minimal-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  target_link_libraries(zuvo-minimal-window PRIVATE zuvo_options Qt6::Widgets)

  zuvo_add_bench(main_window_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_bench.cpp
    LIBS zuvo_gui zuvo_dictation_support zuvo_test_support X11)
  add_dependencies(main_window_bench zuvo zuvo-dictate zuvo_resources zuvo-minimal-window)
  target_compile_definitions(main_window_bench PRIVATE
    ZUVO_CMAKE="${CMAKE_COMMAND}"
    ZUVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ZUVO_RESOURCES="${PROJECT_SOURCE_DIR}/resources"
    ZUVO_MINIMAL_WINDOW="$<TARGET_FILE:zuvo-minimal-window>")
endif()
