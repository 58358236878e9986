# The handshake benchmark runs a loopback TLS listener on Asio.
target_link_libraries(tlsutil_bench PRIVATE veltrano_asio)
