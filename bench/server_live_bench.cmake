# The live connection against one HTTPS request per event, on the server
# package with a recording pointer and platform.
target_link_libraries(server_live_bench PRIVATE veltrano::server veltrano::tlsutil)
