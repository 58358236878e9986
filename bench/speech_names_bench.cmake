# Every library name said, old beside new, at 1,000 to 100,000 names.
target_link_libraries(speech_names_bench PRIVATE veltrano::speech veltrano::config)
