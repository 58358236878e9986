# The icon endpoint with the platform's real icon lookup.
target_link_libraries(server_icon_bench PRIVATE veltrano::server veltrano::platform
                                                veltrano::auth veltrano::importer)
