# The deck endpoints run on the server package with a recording platform.
target_link_libraries(server_deck_bench PRIVATE veltrano::server)
