# Spoken commands against the default deck and a generated library.
target_link_libraries(speech_bench PRIVATE veltrano::config)
