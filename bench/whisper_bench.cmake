# The neural recognizer beside pocketsphinx on a development set.
target_link_libraries(whisper_bench PRIVATE veltrano::speech veltrano::voice veltrano::config
                                            veltrano::platform)
